/*
 * Writes a crash report from inside a signal handler or a fatal-error handler, using data laid out
 * in advance. The constructor formats the header, makes this reporter the active one and hooks the
 * fault signals, remembering the actions it replaces. On a fault, the handler has the active
 * reporter write its report and then passes the signal to the earlier handler, or lets the process
 * die of it. Attachments and the e-mail address are stored in fixed arrays beforehand and
 * published through atomics. The first thread to report claims the reporter for good, so there is
 * one report per reporter.
 */
#include "glimmerly/services/crash_reporter.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace glimmerly {

namespace {

constexpr int max_attachments = 8;
constexpr std::size_t email_size = 256;
constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

// --- async-signal-safe text helpers -------------------------------------------------------

// Appends text to a fixed buffer, always leaving it terminated.
struct text_buffer {
    char* data;
    std::size_t size;
    std::size_t used = 0;

    // Stops one byte short of the size to keep room for the terminator; text that does not fit is
    // cut off without notice.
    void append(const char* text) {
        while (*text && used + 1 < size) data[used++] = *text++;
        data[used] = '\0';
    }
    // Digits come out lowest first and are then turned round: 24592 in base 16 yields 0, 1, 0, 6
    // and is appended as "6010". The do loop makes zero print as "0".
    void append(unsigned long long value, int base = 10) {
        char digits[32];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[value % static_cast<unsigned>(base)];
            value /= static_cast<unsigned>(base);
        } while (value && n < 32);
        char reversed[33];
        for (int i = 0; i < n; ++i) reversed[i] = digits[n - 1 - i];
        reversed[n] = '\0';
        append(reversed);
    }
};

// write may accept only part of the data, so the rest is offered again; an interrupted call is
// repeated and any other failure drops the remainder.
void writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void writeText(int fd, const char* text) { writeAll(fd, text, std::strlen(text)); }

// mkdir -p for an absolute path, ignoring folders that exist.
void makeFolders(const char* path) {
    char prefix[PATH_MAX];
    std::size_t length = std::strlen(path);
    if (length == 0 || length >= sizeof prefix) return;
    // Starts at 1 to step over the leading slash: "/a/b" creates "/a" at index 2 and "/a/b" at the
    // terminator, index 4.
    for (std::size_t i = 1; i <= length; ++i) {
        if (path[i] == '/' || path[i] == '\0') {
            std::memcpy(prefix, path, i);
            prefix[i] = '\0';
            ::mkdir(prefix, 0700);
        }
    }
}

const char* baseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

void copyFile(const char* from, const char* to) {
    int in = ::open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) return;
    int out = ::open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out >= 0) {
        // A small block on the stack keeps the copy off the heap, whatever the size of the file.
        char block[4096];
        for (;;) {
            ssize_t n = ::read(in, block, sizeof block);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            writeAll(out, block, static_cast<std::size_t>(n));
        }
        ::close(out);
    }
    ::close(in);
}

const char* signalName(int signal) {
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "signal";
    }
}

// The reporter that the fault handler uses; a signal handler gets no argument of its own choosing,
// so it has to be global.
std::atomic<crash_reporter*> g_active{nullptr};
// Indexed by signal number. An entry that was never filled is all zero, which reads as the default
// action.
struct sigaction g_previous[NSIG];

void faultSignalHandler(int signal, siginfo_t* info, void* context);

// Calls the handler that was installed before ours, or dies of the signal when there was none.
void chainToPrevious(int signal, siginfo_t* info, void* context) {
    const struct sigaction& previous = g_previous[signal];
    // SA_SIGINFO decides which of the two handler forms is valid. The last test keeps our own
    // handler from calling itself.
    if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction && previous.sa_sigaction != faultSignalHandler) {
        previous.sa_sigaction(signal, info, context);
        return;
    }
    if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN &&
        previous.sa_handler != nullptr) {
        previous.sa_handler(signal);
        return;
    }
    dieOfSignal(signal);
}

// The earlier handler runs once, after the report; should the fault come back, the process
// dies of it instead of looping through the handlers.
void faultSignalHandler(int signal, siginfo_t* info, void* context) {
    crash_reporter* reporter = g_active.load();
    // False means that this thread has already reported, so the earlier handler is not called
    // again. With no active reporter the signal goes straight down the chain.
    if (reporter && !reporter->writeReport(signalName(signal), signal)) {
        dieOfSignal(signal);
        return;
    }
    chainToPrevious(signal, info, context);
}

} // namespace

// The default action must be in place before the signal is raised, or the same handler would run
// again. Called outside a handler with the signal unblocked, the raise takes effect at once.
void dieOfSignal(int signal) {
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal); // delivered as soon as the running handler returns
}

// Everything writeReport reads. The strings are built in the constructor and not changed later;
// what may change afterwards sits in fixed arrays, so reading it needs neither lock nor heap.
struct crash_reporter::state {
    std::string folder;
    std::string header;
    std::array<std::array<char, PATH_MAX>, max_attachments> attachments{};
    // Raised only after the path is complete, so entries below the count can be read.
    std::atomic<int> attachment_count{0};
    std::array<std::array<char, email_size>, 2> email{};
    // Which of the two e-mail buffers is current; -1 while no address has been set.
    std::atomic<int> email_slot{-1};
    void* guard = nullptr;
    std::size_t guard_size = 0;
    // Thread id of the one that reports, 0 before that. It is not reset, which is what makes a
    // second report impossible.
    std::atomic<long> reporting_thread{0};
};

void ensureAlternateSignalStack() {
    thread_local bool done = false;
    if (done) return;
    done = true;
    stack_t current = {};
    // A stack that someone else has already set up for this thread is kept.
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
    // Kept for the thread's whole life; a thread that ends leaves it behind (small and rare).
    std::size_t size = 256 * 1024;
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // Without the memory the thread simply stays on its normal stack; done is already set, so
    // there is no second try.
    if (memory == MAP_FAILED) return;
    stack_t stack = {};
    stack.ss_sp = memory;
    stack.ss_size = size;
    ::sigaltstack(&stack, nullptr);
}

crash_reporter::crash_reporter(const std::string& database, const std::string& application, const std::string& version,
                               const char* app_identifier, unsigned flags, std::filesystem::path report_folder)
    : m_state(new state) {
    m_state->folder = report_folder.string();
    char flag_text[32];
    text_buffer flag_buffer{flag_text, sizeof flag_text};
    flag_buffer.append("0x");
    flag_buffer.append(flags, 16);
    m_state->header = "Application: " + application + "\nVersion: " + version + "\nDatabase: " + database +
                      "\nApplication identifier: " + (app_identifier ? app_identifier : "(none)") +
                      "\nFlags: " + flag_text + "\n";

    // The first backtrace loads the unwinder; do it now rather than inside a signal handler.
    void* frames[4];
    ::backtrace(frames, 4);

    ensureAlternateSignalStack();
    // Set before the handlers are installed, so a fault during the loop already finds the
    // reporter.
    g_active.store(this);
    for (int signal : fault_signals) {
        struct sigaction action = {};
        action.sa_sigaction = faultSignalHandler;
        // SA_ONSTACK moves the handler to the alternate stack, which is needed when the fault is
        // an overflow of the normal one.
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        struct sigaction previous = {};
        ::sigaction(signal, &action, &previous);
        // If another reporter has already hooked the signal, the action it saved is kept; storing
        // our own handler here would lose the real predecessor.
        if (previous.sa_sigaction != faultSignalHandler) g_previous[signal] = previous;
    }
}

crash_reporter::~crash_reporter() {
    crash_reporter* self = this;
    // Only the reporter that is still active puts the old actions back; when a newer one has taken
    // over, its hooks stay. The exchange overwrites its first argument on failure, hence the copy
    // of this.
    if (g_active.compare_exchange_strong(self, nullptr)) {
        for (int signal : fault_signals) ::sigaction(signal, &g_previous[signal], nullptr);
    }
    releaseGuard();
    delete m_state;
}

void crash_reporter::setGuardByteBufferSize(std::size_t bytes) {
    // A new size replaces the old reservation instead of adding to it; 0 just gives it up.
    releaseGuard();
    if (bytes == 0) return;
    void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
    // Touch every page, so the memory is really held and giving it back frees it.
    std::memset(memory, 0, bytes);
    m_state->guard = memory;
    m_state->guard_size = bytes;
}

void crash_reporter::releaseGuard() {
    if (m_state->guard) ::munmap(m_state->guard, m_state->guard_size);
    // Cleared so that a second call, as from the destructor after a report, does not unmap the
    // same range again.
    m_state->guard = nullptr;
    m_state->guard_size = 0;
}

void crash_reporter::sendAdditionalFile(const std::filesystem::path& file) {
    std::string text = file.string();
    int index = m_state->attachment_count.load();
    // A ninth file, an empty path or one too long for its slot is ignored.
    if (index >= max_attachments || text.empty() || text.size() >= PATH_MAX) return;
    std::memcpy(m_state->attachments[index].data(), text.c_str(), text.size() + 1);
    // Last on purpose: a report that starts during the copy sees the old count and leaves the
    // unfinished entry out.
    m_state->attachment_count.store(index + 1);
}

void crash_reporter::setDefaultUserEmail(const std::string& email) {
    // Writes to the buffer not in use: slot -1 leads to 0, 0 to 1 and 1 to 0. A report started
    // meanwhile still finds the previous address whole.
    int slot = m_state->email_slot.load() == 0 ? 1 : 0;
    auto& target = m_state->email[slot];
    // Addresses longer than 255 bytes are cut to leave room for the terminator.
    std::size_t length = std::min(email.size(), target.size() - 1);
    std::memcpy(target.data(), email.data(), length);
    target[length] = '\0';
    m_state->email_slot.store(slot);
}

bool crash_reporter::writeReport(const char* reason, int signal) {
    long self = static_cast<long>(::syscall(SYS_gettid));
    long expected = 0;
    // On failure the exchange puts the id of the reporting thread into expected, which tells a
    // repeated fault here from one on another thread.
    if (!m_state->reporting_thread.compare_exchange_strong(expected, self)) {
        if (expected == self) return false; // a fault while reporting or after it: no second report
        for (;;) ::pause();                 // another thread is reporting and will end the process
    }
    // Done before anything is written, so the steps below have this memory available.
    releaseGuard();

    struct timespec now = {};
    ::clock_gettime(CLOCK_REALTIME, &now);

    char folder[PATH_MAX];
    char partial[PATH_MAX];
    // Standard error, which also serves as the mark for "no report file" further down.
    int out = 2;
    if (!m_state->folder.empty()) {
        // Seconds and process id make the name: time 1700000000 and process 4242 give
        // "1700000000-4242", built up under the same name with ".partial" added.
        text_buffer name{folder, sizeof folder};
        name.append(m_state->folder.c_str());
        name.append("/");
        name.append(static_cast<unsigned long long>(now.tv_sec));
        name.append("-");
        name.append(static_cast<unsigned long long>(::getpid()));
        text_buffer partial_name{partial, sizeof partial};
        partial_name.append(folder);
        partial_name.append(".partial");

        makeFolders(m_state->folder.c_str());
        ::mkdir(partial, 0700);
        char report[PATH_MAX];
        text_buffer report_name{report, sizeof report};
        report_name.append(partial);
        report_name.append("/report.txt");
        int fd = ::open(report, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // If the file cannot be opened, the report goes to standard error.
        if (fd >= 0) out = fd;
    }

    char line[512];
    text_buffer text{line, sizeof line};
    writeText(out, m_state->header.c_str());
    text.append("Reason: ");
    text.append(reason ? reason : "unknown");
    text.append("\n");
    // Signal 0 stands for a fatal error that no signal carried, so the line is left out.
    if (signal) {
        text.append("Signal: ");
        text.append(signalName(signal));
        text.append(" (");
        text.append(static_cast<unsigned long long>(signal));
        text.append(")\n");
    }
    text.append("Thread: ");
    text.append(static_cast<unsigned long long>(self));
    text.append("\nTime: ");
    text.append(static_cast<unsigned long long>(now.tv_sec));
    text.append("\n");
    writeText(out, line);
    // Read once, so the test and the lookup use the same slot.
    int email_slot = m_state->email_slot.load();
    if (email_slot >= 0) {
        writeText(out, "User e-mail: ");
        writeText(out, m_state->email[email_slot].data());
        writeText(out, "\n");
    }
    writeText(out, "Backtrace:\n");
    void* frames[64];
    int depth = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, depth, out);

    int attachments = m_state->attachment_count.load();
    // Files are copied while the folder still has its ".partial" name; the rename comes after
    // them, so the final name appears only when writing is over.
    if (out != 2) {
        ::close(out);
        for (int i = 0; i < attachments; ++i) {
            const char* source = m_state->attachments[i].data();
            char target[PATH_MAX];
            text_buffer target_name{target, sizeof target};
            target_name.append(partial);
            target_name.append("/");
            target_name.append(baseName(source));
            copyFile(source, target);
        }
        ::rename(partial, folder);
        writeText(2, "Glimmerly ended with a fatal error; crash report written to ");
        writeText(2, folder);
        writeText(2, "\n");
    } else {
        // There is no folder to copy into, so only the paths are listed.
        for (int i = 0; i < attachments; ++i) {
            writeText(2, "Attached file: ");
            writeText(2, m_state->attachments[i].data());
            writeText(2, "\n");
        }
    }
    return true;
}

} // namespace glimmerly
