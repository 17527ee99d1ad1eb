#pragma once
// Repetitions taken in turns. A program whose goals are ratios of two benchmarks run one after the
// other sees each side under whatever the machine did during its own second or two: on a shared
// machine (other processes on the sibling hardware thread, a neighbour's build) one side can run
// at half speed while the other does not, and a ratio of 1.3 reads 1.8 in the next run. Run as
// `repetitions` repetitions in random order across the benchmarks, each side is sampled across
// the whole run, and the median of each stands for it.
//
// interleaved_arguments adds the flags for that unless the command line sets repetitions or
// interleaving itself; the result lives as long as the returned vector.
#include <cstring>
#include <string>
#include <vector>

namespace vnt::bench {

class interleaved_arguments {
public:
    interleaved_arguments(int argc, char** argv, int repetitions) {
        bool chosen = false;
        for (int i = 0; i < argc; ++i) {
            m_strings.emplace_back(argv[i]);
            chosen = chosen || std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0 ||
                     std::strncmp(argv[i], "--benchmark_enable_random_interleaving", 38) == 0;
        }
        if (!chosen) {
            m_strings.push_back("--benchmark_repetitions=" + std::to_string(repetitions));
            m_strings.emplace_back("--benchmark_enable_random_interleaving=true");
        }
        for (auto& s : m_strings) m_pointers.push_back(s.data());
        m_pointers.push_back(nullptr);
        m_argc = int(m_strings.size());
    }

    int& argc() { return m_argc; }
    char** argv() { return m_pointers.data(); }

private:
    std::vector<std::string> m_strings;
    std::vector<char*> m_pointers;
    int m_argc = 0;
};

} // namespace vnt::bench
