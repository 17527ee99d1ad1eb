// The ending of the tools that make our own network files (tools/landmark_filters,
// tools/hand_gestures): write a model's bytes to its file, or, for the regeneration check, tell
// whether the file already holds exactly those bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vnt::tfl::test {

// With `check` false: writes `bytes` to `path` (creating its folder). With `check` true: compares the
// file at `path` with `bytes` and writes nothing. Either way 0 on success and 1 on failure, after a
// line on stderr that names the file and `tool`.
int write_or_check_model(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes, bool check,
                         const std::string& tool);

} // namespace vnt::tfl::test
