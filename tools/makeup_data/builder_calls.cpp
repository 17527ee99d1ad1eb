// The script calls the application's filter settings builder makes, one settings case after the
// other, for the Makeup effect's engine tests
// (app/effects/makeup/tests/engine/makeup_effect_gl_test.cpp), which evaluate them in the effect.
//
//   makeup_builder_calls <settings_cases.json> <builder_calls.txt>          writes the calls
//   makeup_builder_calls --check <settings_cases.json> <builder_calls.txt>  exit 1 when they differ
//
// The cases file is an array of {"name": ..., "settings": {...}}; the output has a line
// "# case <name>" per case followed by its calls, one a line.
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "glimmerly/makeup/filter_settings.hpp"
#include "glimmerly/services/script_sender.hpp"

namespace {

class recording_sender : public glimmerly::script_sender {
public:
    void eval_js(const std::string& script, result_function) override { scripts.push_back(script); }
    std::vector<std::string> scripts;
};

std::string calls_text(const nlohmann::json& cases) {
    std::string text;
    for (const auto& c : cases) {
        auto sender = std::make_shared<recording_sender>();
        // The builder announces each call on standard output; that is not part of the result.
        std::ostringstream announced;
        auto* previous = std::cout.rdbuf(announced.rdbuf());
        glimmerly::applyCameraSettings(c.at("settings"), sender);
        std::cout.rdbuf(previous);
        text += "# case " + c.at("name").get<std::string>() + "\n";
        for (const auto& script : sender->scripts) {
            if (script.find('\n') != std::string::npos) throw std::runtime_error("a call spans lines: " + script);
            text += script + "\n";
        }
    }
    return text;
}

std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

int main(int argc, char** argv) {
    try {
        const bool check = argc == 4 && std::string(argv[1]) == "--check";
        if (argc != 3 && !check) {
            std::cerr << "usage: makeup_builder_calls [--check] <settings_cases.json> <builder_calls.txt>\n";
            return 2;
        }
        const std::string cases_path = argv[check ? 2 : 1];
        const std::string calls_path = argv[check ? 3 : 2];
        const std::string made = calls_text(nlohmann::json::parse(read(cases_path)));
        if (check) {
            if (read(calls_path) == made) return 0;
            std::cerr << calls_path << " is not what the filter settings builder makes of " << cases_path
                      << "; run makeup_builder_calls " << cases_path << " " << calls_path << " and commit it\n";
            return 1;
        }
        std::ofstream(calls_path, std::ios::binary) << made;
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "makeup_builder_calls: " << e.what() << "\n";
        return 1;
    }
}
