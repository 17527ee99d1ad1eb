// Seed replay for a fuzz target in the normal build: linked with one target's LLVMFuzzerTestOneInput
// (and its LLVMFuzzerInitialize, when it has one) in place of libFuzzer, it feeds every file of the
// folders and files it is given to the function once, in name order, without mutation.
//   <program> <target> [--from-env <VARIABLE> <suffix>] <folder or file>...
// --from-env adds the files ending in <suffix> of the folder that the environment variable names,
// when it is set and exists (the .tflite target also replays the public models).
// A crash, an abort, a sanitizer report or an escaping exception names the target and the input; every
// input is also named on standard error before it runs.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define VNT_REPLAY_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VNT_REPLAY_SANITIZED 1
#endif
#endif
#ifdef VNT_REPLAY_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace {

namespace fs = std::filesystem;

// The target's name and the input being run, for the failure line of a signal handler.
char g_failure_line[4096] = "";

void write_failure_line() {
    const size_t n = std::strlen(g_failure_line);
    if (n > 0) (void)!write(STDERR_FILENO, g_failure_line, n);
}

void on_signal(int signal_number) {
    write_failure_line();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void on_sanitizer_death() { write_failure_line(); }

void add_folder(const fs::path& folder, const std::string& suffix, std::vector<fs::path>& inputs) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().filename().string();
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            found.push_back(entry.path());
    }
    std::sort(found.begin(), found.end());
    inputs.insert(inputs.end(), found.begin(), found.end());
}

std::vector<uint8_t> slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot be read");
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int usage() {
    std::fprintf(stderr, "usage: <program> <target> [--from-env <VARIABLE> <suffix>] <folder or file>...\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string target = argv[1];
    std::vector<fs::path> inputs;
    size_t named = 0;
    try {
        for (int i = 2; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "--from-env") {
                if (i + 2 >= argc) return usage();
                const char* folder = std::getenv(argv[i + 1]);
                const std::string suffix = argv[i + 2];
                i += 2;
                if (folder && *folder && fs::is_directory(folder)) add_folder(folder, suffix, inputs);
                continue;
            }
            ++named;
            if (fs::is_directory(arg)) {
                add_folder(arg, "", inputs);
            } else if (fs::is_regular_file(arg)) {
                inputs.emplace_back(arg);
            } else {
                std::fprintf(stderr, "fuzz seeds: %s: no seed folder or file %s\n", target.c_str(), arg.c_str());
                return 1;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fuzz seeds: %s: %s\n", target.c_str(), e.what());
        return 1;
    }
    if (named == 0) return usage();
    if (inputs.empty()) {
        std::fprintf(stderr, "fuzz seeds: %s holds no seed inputs\n", target.c_str());
        return 1;
    }

    for (int signal_number : {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP}) std::signal(signal_number, on_signal);
#ifdef VNT_REPLAY_SANITIZED
    __sanitizer_set_death_callback(on_sanitizer_death);
#else
    (void)on_sanitizer_death;
#endif
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);

    for (const fs::path& input : inputs) {
        std::snprintf(g_failure_line, sizeof g_failure_line, "\nfuzz seeds: %s FAILED on %s\n", target.c_str(),
                      input.c_str());
        // Said before the run as well: a report that ends the process without a signal (UndefinedBehaviorSanitizer's)
        // leaves this as the last line before it.
        std::fprintf(stderr, "fuzz seeds: %s runs %s\n", target.c_str(), input.c_str());
        try {
            const std::vector<uint8_t> bytes = slurp(input);
            // An empty input gets a pointer that may be read as no bytes, as libFuzzer gives one.
            static const uint8_t nothing = 0;
            LLVMFuzzerTestOneInput(bytes.empty() ? &nothing : bytes.data(), bytes.size());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "exception: %s", e.what());
            write_failure_line();
            return 1;
        } catch (...) {
            std::fprintf(stderr, "exception of an unknown type");
            write_failure_line();
            return 1;
        }
    }
    g_failure_line[0] = '\0';
    std::printf("fuzz seeds: %s passed %zu inputs\n", target.c_str(), inputs.size());
    return 0;
}
