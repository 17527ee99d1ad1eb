#pragma once
// The page's filter settings (the "cameraSettings" object) turned into the series of script calls
// that the loaded effect "effects/Makeup" defines: skin, teeth, eyes, brows, make-up, light, face
// shape, lips and the colour look-up filter. Every message re-sends the whole series.
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "glimmerly/services/script_sender.hpp"

namespace glimmerly {

// Builds the calls from `settings` and hands each, in order, to `player`. Bad numbers, bad
// colours and missing keys fall back to defaults; any other failure is logged with the settings
// and raised as std::runtime_error "unable to load filters" (calls sent before it stay sent).
void applyCameraSettings(nlohmann::json settings, std::shared_ptr<script_sender> player);

enum class filter_setting_kind { number, colour, name };
struct filter_setting_key {
    std::string key;
    filter_setting_kind kind;
};
// Every key of the settings object that the calls read, once each, in the order of the calls.
std::vector<filter_setting_key> filterSettingKeys();

// The JSON number's own text when it is a number between `lowest` and `highest`, else the
// default printed with "%f".
std::string getFloatSetting(const nlohmann::json& settings, const std::string& key, float default_value, float lowest,
                            float highest);

// The colour setting as three channel numbers ("0.960784 0.866667 0.698039"), from a JSON string
// of 7 characters; otherwise those of `default_colour`.
std::string getStringSetting(const nlohmann::json& settings, const std::string& key, const std::string& default_colour);

// "#F5DDB2" → "0.960784 0.866667 0.698039"; empty when the text does not hold six digits.
std::string hexToRGBNormalized(const std::string& colour);

// A ".ktx" name unchanged, a ".png" name as ".ktx", anything else "blush_default.ktx".
std::string blushTexturePath(const std::string& name);

// Text for a single-quoted script string: backslash, quote, carriage return and line feed escaped.
std::string escapeScriptString(const std::string& text);

// Letters, digits, '_', '-' and '.', not empty and without "..": a name that stays inside the
// effect's folder when it is made part of a resource path.
bool isPlainFileName(const std::string& name);

} // namespace glimmerly
