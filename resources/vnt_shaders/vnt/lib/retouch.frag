// Retouches the camera picture ("tex_camera", the size of the pass) under the face mesh. Writes the
// retouched colour, opaque. The strengths are the x of six vec4 parameters:
//   skin_soft        skin (region red) drawn towards the mean of its neighbours that differ from it
//                    by less than psi in brightness, so edges stay
//   teeth_whitening  teeth (region green) lightened and desaturated
//   teeth_sharpen    teeth sharpened against their neighbours
//   eyes_whitening   eyes (region blue) lightened and desaturated
//   eyes_sharpen     eyes sharpened against their neighbours
//   psi              the brightness step skin softening keeps as an edge
uniform sampler2D tex_camera;

in vec4 v_regions;
layout(location = 0) out vec4 frag_color;

const vec3 luma = vec3(0.299, 0.587, 0.114);

vec3 whiten(vec3 c, float strength)
{
    vec3 grey = vec3(dot(c, luma));
    vec3 light = 1.0 - (1.0 - mix(c, grey, 0.5)) * (1.0 - mix(c, grey, 0.5));
    return mix(c, light, clamp(strength, 0.0, 1.0));
}

void main()
{
    vec2 texel = 1.0 / vec2(textureSize(tex_camera, 0));
    vec2 uv = gl_FragCoord.xy * texel;
    vec3 c = texture(tex_camera, uv).rgb;
    float l = dot(c, luma);

    vec3 sum = vec3(0.0);
    float count = 0.0;
    vec3 mean = vec3(0.0);
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            if (dx == 0 && dy == 0)
                continue;
            vec3 n = texture(tex_camera, uv + vec2(float(dx), float(dy)) * 2.0 * texel).rgb;
            mean += n;
            if (abs(dot(n, luma) - l) < psi.x) {
                sum += n;
                count += 1.0;
            }
        }
    }
    mean /= 8.0;

    vec3 smooth_skin = count > 0.0 ? (sum + c) / (count + 1.0) : c;
    vec3 result = mix(c, smooth_skin, clamp(skin_soft.x * v_regions.r, 0.0, 1.0));
    vec3 sharp = c + (c - mean);
    result = mix(result, sharp, clamp(teeth_sharpen.x * v_regions.g + eyes_sharpen.x * v_regions.b, 0.0, 1.0));
    result = whiten(result, teeth_whitening.x * v_regions.g + eyes_whitening.x * v_regions.b);
    frag_color = vec4(clamp(result, 0.0, 1.0), 1.0);
}
