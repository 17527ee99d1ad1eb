#pragma once
// The application's main window and its UI thread: a GTK top-level window "Glimmerly" of
// 1280x1130 that holds one child (the web view), and the GLib main loop that runs on the thread
// that calls `run`. Every GTK and web view callback is delivered there, one at a time.
#include <atomic>
#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _GMainLoop GMainLoop;

namespace glimmerly {

class main_window {
public:
    static constexpr const char* title = "Glimmerly";
    static constexpr int width = 1280;
    static constexpr int height = 1130;

    // Starts GTK on first use; throws std::runtime_error when there is no display.
    main_window();
    ~main_window();
    main_window(const main_window&) = delete;
    main_window& operator=(const main_window&) = delete;

    // Puts the widget in the window as its only child (replacing an earlier one); it fills the window.
    void set_child(GtkWidget* child);
    void show();
    // Runs the main loop until the window is closed (quit code 0) or `post_quit` is called, and
    // returns the quit code.
    int run();
    // Ends `run` with the code. Callable from any thread, also before `run`.
    void post_quit(int code);
    // Closes the window as the user would.
    void close();

    GtkWidget* widget() const { return m_window; }

private:
    GtkWidget* m_window = nullptr;
    GMainLoop* m_loop = nullptr;
    std::atomic<int> m_quit_code{0};
    std::atomic<bool> m_quit_posted{false};
};

// Starts GTK if it has not been started; false when there is no display.
bool start_toolkit();

// A modal error box with an OK button, for start-up failures; returns when it is closed.
void show_error_box(const std::string& caption, const std::string& text);

} // namespace glimmerly
