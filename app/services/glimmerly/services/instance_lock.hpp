#pragma once
// One running copy of the application per user: an exclusive lock on a file in the user's data
// folder, held for the life of the process (the system lets it go when the process ends, however it
// ends). The holder writes its process id into the file, so a second start can find it.
#include <filesystem>
#include <sys/types.h>

namespace glimmerly {

class instance_lock {
public:
    enum class state { taken, held_elsewhere, unavailable };

    // Tries to take the lock on the file (its folders are made when missing); never waits.
    explicit instance_lock(const std::filesystem::path& file);
    ~instance_lock();
    instance_lock(const instance_lock&) = delete;
    instance_lock& operator=(const instance_lock&) = delete;

    state result() const { return m_state; }
    // The process that holds it when `held_elsewhere`; 0 when unknown.
    pid_t holder() const { return m_holder; }

private:
    int m_fd = -1;
    state m_state = state::unavailable;
    pid_t m_holder = 0;
};

// Whether the process runs the same program as this one (so a signal meant for it reaches it).
bool runsThisProgram(pid_t pid);

} // namespace glimmerly
