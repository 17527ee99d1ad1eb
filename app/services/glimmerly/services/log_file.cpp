/*
 * Keeps the application's text log: one shared stream, opened once at start-up and written line by
 * line with a timestamp. initLogFile prepares the folder and opens the stream; writeLog then sends
 * each message to the console and the file, while writeLogFileOnly leaves the console out.
 * Opening, writing and closing take the same mutex, whichever stream is passed in.
 */
#include "glimmerly/services/log_file.hpp"

#include <chrono>
#include <ctime>
#include <iostream>
#include <mutex>

namespace glimmerly {

namespace {
// Guards the stream and the echo, so lines from the updater thread do not interleave.
std::mutex& logMutex() {
    // Created on first use, so logging also works from code that runs during static
    // initialisation.
    static std::mutex mutex;
    return mutex;
}
} // namespace

std::ofstream& logStream() {
    static std::ofstream stream;
    return stream;
}

std::filesystem::path logFilePath(const std::filesystem::path& folder) { return folder / "Glimmerly" / "log.txt"; }

void initLogFile(std::ofstream& stream, std::filesystem::path folder) {
    if (folder.empty()) {
        // No data folder: never fall back to a folder relative to wherever the program runs.
        std::cerr << "Failed to initialize log file" << std::endl;
        return;
    }
    folder /= "Glimmerly";
    if (!std::filesystem::exists(folder)) {
        std::cout << "log folder does not exists. creating folder..." << std::endl;
        // Creates the last folder level only, so the data folder itself has to exist.
        std::filesystem::create_directory(folder);
        std::cout << "log folder created" << std::endl;
    } else {
        std::cout << "log folder exists" << std::endl;
    }
    std::lock_guard lock(logMutex());
    // Truncation means that each successful open starts an empty log.
    stream.open(folder / "log.txt", std::ios::out | std::ios::trunc);
    if (!stream.is_open()) std::cerr << "Failed to initialize log file" << std::endl;
}

std::string logTimestamp() {
    auto now = std::chrono::system_clock::now();
    std::time_t seconds =
        static_cast<std::time_t>(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
    // ctime_r needs room for at least 26 bytes and ends its text with a newline, which is removed
    // below so the message stays on the same line.
    char buffer[64] = {};
    if (!ctime_r(&seconds, buffer)) return {};
    std::string text(buffer);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

void writeLog(std::ofstream& stream, const std::string& message) {
    // The mutex is not recursive, so nothing called while it is held may log.
    std::lock_guard lock(logMutex());
    std::cout << message << std::endl;
    std::string line = logTimestamp() + ": " + message;
    if (stream.is_open()) {
        stream << line << '\n';
        // Flushed per line, so what was logged before a crash has already left the stream's
        // buffer.
        stream.flush();
    } else {
        std::cerr << "Log file is not open. Failed to log message" << std::endl;
    }
}

void writeLog(const std::string& message) { writeLog(logStream(), message); }

void writeLogFileOnly(const std::string& message) {
    std::lock_guard lock(logMutex());
    std::ofstream& stream = logStream();
    // Silent when no file is open, unlike writeLog, which complains on standard error.
    if (!stream.is_open()) return;
    stream << logTimestamp() << ": " << message << '\n';
    stream.flush();
}

void closeLogFile(std::ofstream& stream) {
    std::lock_guard lock(logMutex());
    stream.close();
}

} // namespace glimmerly
