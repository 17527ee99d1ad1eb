// A host of libarlume.so built without optimisation and with hidden visibility, linked against the
// library alone. It copies, assigns and destroys every object the host tier hands out by value or
// lets the host destroy (images, their basis transformations and placements, frame data, faces,
// cameras), derives its own camera from the exported test camera base and catches an engine error,
// so a class exported without its vtable or type information fails to link here.
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include <vnt/effect_player/utility.hpp>
#include <vnt/scene/interfaces/face_morphing.hpp>
#include <vnt/scene/interfaces/layer.hpp>
#include <vnt/scene/interfaces/mesh_instance.hpp>
#include <vnt/scene/interfaces/scene.hpp>
#include <vnt/scene/interfaces/trackers.hpp>
#include <vnt/spal/camera/camera_base.hpp>
#include <vnt/spal/camera/v4l2_io.hpp>
#include <vnt/types/conversion.hpp>
#include <vnt/types/full_image.hpp>
#include <vnt/types/interfaces/face_data.hpp>
#include <vnt/types/interfaces/frame_data.hpp>
#include <vnt/types/interfaces/transformation.hpp>
#include <vnt/types/transformation.hpp>

namespace {

int failures = 0;

void expect(bool ok, const char* what) {
    if (!ok) {
        std::printf("FAILED: %s\n", what);
        ++failures;
    }
}

std::shared_ptr<unsigned char> plane(std::size_t size) {
    return std::shared_ptr<unsigned char>(new unsigned char[size](), std::default_delete<unsigned char[]>());
}

class host_camera : public vnt::camera_base_mocker {
public:
    host_camera() : camera_base_mocker([](vnt::full_image_t) {}, 30) {}
    ~host_camera() override { stop_capture(); }
    void set_device_by_index(unsigned int) override {}
    void set_device_by_id(const std::string&) override {}

private:
    void update_image_content() override {}
};

} // namespace

int main() {
    // A 4x2 rgba picture stored turned by 90 degrees.
    const vnt::image_format format(4, 2, vnt::camera_orientation::deg_90, true, 0, std::nullopt);
    vnt::full_image_t image(vnt::bpc8_image_t(plane(4 * 2 * 4), vnt::interfaces::pixel_format::rgba, format));

    // Transformations handed out by value: copied, assigned, moved and destroyed here.
    vnt::transformation basis = image.image_basis();
    vnt::transformation chroma = image.get_subchannel_basis_transform(2.f);
    vnt::transformation copied(image.basis_transform);
    expect(copied == image.basis_transform, "a copied basis equals the image's");
    copied = chroma;
    expect(copied == chroma, "an assigned basis equals its source");
    copied = std::move(basis);
    vnt::transformation moved(std::move(chroma));
    expect(!(moved == image.image_basis()), "the chroma basis scales the image basis");
    auto on_heap = std::make_unique<vnt::transformation>(image.basis_transform);
    on_heap.reset();
    vnt::pixel_rect rect = image.rect;
    expect(rect.width == 2 && rect.height == 4, "the upright rectangle of a turned picture");

    // Images: copied, assigned and destroyed.
    vnt::full_image_t copy(image);
    vnt::full_image_t assigned;
    assigned = copy;
    expect(assigned.get_format().width == 4, "an assigned image keeps its format");
    vnt::full_image_t yuv(vnt::yuv_image_t(plane(4 * 2), plane(2 * 1 * 2), format));
    assigned = std::move(yuv);
    expect(assigned.has_data<vnt::yuv_image_t>(), "a moved image keeps its data");
    vnt::bpc8_image_t held = image.get_data<vnt::bpc8_image_t>();
    expect(held.get_pixel_format() == vnt::interfaces::pixel_format::rgba, "a copied bpc8 image");

    // An engine error reaches the host as the standard exception.
    bool thrown = false;
    try {
        (void)image.get_data<vnt::yuv_image_t>();
    } catch (const std::logic_error&) {
        thrown = true;
    }
    expect(thrown, "asking an rgba image for its YUV planes throws std::logic_error");

    // Interface objects made by the library and destroyed by the host.
    std::shared_ptr<vnt::interfaces::transformation> identity = vnt::interfaces::transformation::make_identity();
    std::shared_ptr<vnt::interfaces::transformation> turned =
        identity->chain_right(vnt::interfaces::transformation::make_rot(vnt::interfaces::rotation::deg_90));
    expect(turned->get_mat_j().size() == 9, "a chained interface transformation");
    auto frame = vnt::interfaces::frame_data::create();
    frame->add_full_img(copy);
    expect(frame->get_full_img_transform() == image.basis_transform.get_mat_j(), "the frame's image basis");
    auto result = vnt::interfaces::frx_recognition_result::create();
    auto face = vnt::interfaces::face_data::create();
    result->set_faces({face});
    expect(result->get_faces().size() == 1, "a face result holds the face");
    frame.reset();
    result.reset();

    // A camera of the host's own, made from the exported base and destroyed through it.
    std::unique_ptr<vnt::camera_base> camera = std::make_unique<host_camera>();
    camera.reset();
    expect(vnt::v4l2_io::current() != nullptr, "the V4L2 seam has a backend");

    // Every exported scene factory, and one virtual operation on each result.
    {
        namespace api = vnt::interfaces;
        expect(api::body_tracker::create()->get_index() == 0, "a body tracker");
        expect(api::face_morphing::create(api::morphing_type::MESH)->is_visible(), "a face morphing");
        expect(api::face_morphing::create(api::morphing_type::BEAUTY)->as_beauty_morphing()->get_face_weight() == 0.f,
               "a beauty morphing");
        expect(!api::face_tracker::create()->has_face(), "a face tracker");
        expect(api::hand_tracker::create()->get_type() == api::hand_tracker_type::HAND_SKELET, "a hand tracker");
        expect(api::layer::create("l")->get_name() == "l", "a layer");
        expect(!api::mesh_instance::create()->is_visible(), "a mesh instance");
        expect(api::parameter::create("p")->get_name() == "p", "a parameter");
        expect(api::render_list::create("r")->get_tasks_count() == 0, "a render list");
        expect(api::transformation_3d::create()->get_scale().x == 1.f, "a transformation");
        expect(api::render_info::get_frx_version() == 43, "the render framework version");
        expect(api::render_info::get_platform() == "win32", "the platform");
        expect(!api::render_info::get_engine_version().empty(), "the engine version");
        bool refused = false;
        try {
            api::face_morphing::create(api::morphing_type(3));
        } catch (const std::runtime_error&) {
            refused = true;
        }
        expect(refused, "an unknown morph type throws std::runtime_error");
        bool bad_cast = false;
        try {
            api::face_tracker::create()->as_component()->as_mesh_instance();
        } catch (const std::logic_error&) {
            bad_cast = true;
        }
        expect(bad_cast, "a cast to another component kind throws std::logic_error");
    }

    if (failures == 0) std::printf("host program: every copy, assignment and destruction works\n");
    return failures == 0 ? 0 : 1;
}
