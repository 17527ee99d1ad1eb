/*
 * Exercises the main window and the error box against real GTK, so a display is needed. Most loop
 * tests queue a callback or start a thread before run(), since run() blocks until close() or
 * post_quit() ends it, and then check the code it returns. Callbacks get pointers to locals of the
 * test, which must therefore outlive the sources that use them.
 */
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <thread>

#include "glimmerly/platform/main_window.hpp"
#include "glimmerly/platform/testing/https_test_server.hpp"

namespace {

TEST(MainWindow, TitledGlimmerlyAt1280x1130HoldingItsChild) {
    glimmerly::main_window window;
    GtkWidget* child = gtk_label_new("page");
    window.set_child(child);
    window.show();
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window.widget())), "Glimmerly");
    int width = 0, height = 0;
    // This reads the requested default size, not the size a window manager finally gives the
    // window.
    gtk_window_get_default_size(GTK_WINDOW(window.widget()), &width, &height);
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 1130);
    EXPECT_EQ(gtk_bin_get_child(GTK_BIN(window.widget())), child);

    // A second child replaces the first: the window holds one.
    GtkWidget* other = gtk_label_new("other");
    window.set_child(other);
    EXPECT_EQ(gtk_bin_get_child(GTK_BIN(window.widget())), other);
}

// The application shows its window first and adds the page later.
TEST(MainWindow, AChildSetAfterTheWindowIsShownIsShownToo) {
    glimmerly::main_window window;
    window.show();
    GtkWidget* child = gtk_label_new("page");
    window.set_child(child);
    EXPECT_TRUE(gtk_widget_get_visible(child));
    // Drawable means mapped as well as visible, so set_child has to show the child itself when the
    // window is already up.
    EXPECT_TRUE(gtk_widget_is_drawable(child));
}

TEST(MainWindow, ClosingTheWindowEndsTheLoopWithCodeZero) {
    glimmerly::main_window window;
    window.show();
    // An idle source is only dispatched by a running loop, so close() is called from inside run().
    g_idle_add(
        +[](gpointer data) -> gboolean {
            static_cast<glimmerly::main_window*>(data)->close();
            return G_SOURCE_REMOVE;
        },
        &window);
    EXPECT_EQ(window.run(), 0);
}

TEST(MainWindow, PostedQuitCodeIsReturnedFromAnyThread) {
    glimmerly::main_window window;
    window.show();
    // The quit may land before or after run() starts, and either order must give 7.
    std::thread poster([&] { window.post_quit(7); });
    EXPECT_EQ(window.run(), 7);
    // Destroying a thread that is still joinable would terminate the program.
    poster.join();
}

TEST(MainWindow, QuitPostedBeforeTheLoopRunsIsNotLost) {
    glimmerly::main_window window;
    window.post_quit(3);
    EXPECT_EQ(window.run(), 3);
}

TEST(MainWindow, QuitPostedBeforeTheLoopSurvivesAnotherLoopRunningFirst) {
    glimmerly::main_window window;
    window.post_quit(3);
    // Something else (a modal dialog, a nested loop) dispatches the queued quit before run.
    while (g_main_context_iteration(nullptr, FALSE)) {}
    // Safety net: if the quit with 3 were lost, run() would never return. After 5000 ms the timer
    // quits with 99, so the test fails instead of hanging.
    struct guard {
        glimmerly::main_window* window;
        bool fired;
    } late{&window, false};
    guint timeout = g_timeout_add(
        5000,
        +[](gpointer data) -> gboolean {
            auto* g = static_cast<guard*>(data);
            g->fired = true;
            g->window->post_quit(99);
            return G_SOURCE_REMOVE;
        },
        &late);
    EXPECT_EQ(window.run(), 3);
    // A timer that fired has already removed itself. One still pending must go, because it points
    // at `late` on this stack.
    if (!late.fired) g_source_remove(timeout);
}

TEST(MainWindow, CallbacksRunOnTheLoopThreadOneAtATime) {
    glimmerly::main_window window;
    const auto loop_thread = std::this_thread::get_id();
    int running = 0, overlaps = 0, calls = 0;
    bool other_thread = false;
    struct state {
        int* running;
        int* overlaps;
        int* calls;
        bool* other;
        std::thread::id id;
        glimmerly::main_window* w;
    };
    state s{&running, &overlaps, &calls, &other_thread, loop_thread, &window};
    // The producer is joined before run(), so all 50 callbacks are queued from another thread
    // before the loop dispatches them.
    std::thread producer([&] {
        for (int i = 0; i < 50; ++i)
            g_idle_add(
                +[](gpointer data) -> gboolean {
                    auto* st = static_cast<state*>(data);
                    // Raised on entry and lowered on exit, so the count reaches 2 only if a
                    // callback starts while another is still going.
                    if (++*st->running > 1) ++*st->overlaps;
                    if (std::this_thread::get_id() != st->id) *st->other = true;
                    // The fiftieth callback ends the loop, so run() returning means none was
                    // dropped.
                    if (++*st->calls == 50) st->w->post_quit(0);
                    --*st->running;
                    return G_SOURCE_REMOVE;
                },
                &s);
    });
    producer.join();
    EXPECT_EQ(window.run(), 0);
    EXPECT_EQ(calls, 50);
    EXPECT_EQ(overlaps, 0);
    EXPECT_FALSE(other_thread);
}

TEST(ErrorBox, ShowsCaptionAndTextUntilClosed) {
    ASSERT_TRUE(glimmerly::start_toolkit());
    struct seen {
        std::string title;
        std::string text;
    } shown;
    // show_error_box blocks until it is answered, so the timer is set up first. It fires in the
    // box's own loop, records what is shown and answers OK, which lets the call return.
    g_timeout_add(
        50,
        +[](gpointer data) -> gboolean {
            GList* windows = gtk_window_list_toplevels();
            for (GList* item = windows; item; item = item->next) {
                if (!GTK_IS_MESSAGE_DIALOG(item->data)) continue;
                auto* record = static_cast<seen*>(data);
                record->title = gtk_window_get_title(GTK_WINDOW(item->data));
                gchar* text = nullptr;
                // g_object_get hands out a copy of the text, which is freed below.
                g_object_get(item->data, "text", &text, nullptr);
                record->text = text ? text : "";
                g_free(text);
                gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_OK);
            }
            // Frees only the list; the windows in it are not owned here.
            g_list_free(windows);
            return G_SOURCE_REMOVE;
        },
        &shown);
    glimmerly::show_error_box("Glimmerly", "Call to RegisterClassEx failed!");
    EXPECT_EQ(shown.title, "Glimmerly");
    EXPECT_EQ(shown.text, "Call to RegisterClassEx failed!");
}

} // namespace
