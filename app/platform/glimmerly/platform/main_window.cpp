#include "glimmerly/platform/main_window.hpp"

#include <gtk/gtk.h>

#include <mutex>
#include <stdexcept>

#include "vnt/utils/error.hpp"

namespace glimmerly {

bool start_toolkit() {
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] { started = gtk_init_check(nullptr, nullptr); });
    return started;
}

main_window::main_window() {
    if (!start_toolkit()) VNT_THROW("Cannot open the display");
    m_loop = g_main_loop_new(nullptr, FALSE);
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(m_window);
    gtk_window_set_title(GTK_WINDOW(m_window), title);
    gtk_window_set_default_size(GTK_WINDOW(m_window), width, height);
    g_signal_connect(m_window, "destroy",
                     G_CALLBACK(+[](GtkWidget*, gpointer self) { static_cast<main_window*>(self)->post_quit(0); }),
                     this);
}

main_window::~main_window() {
    g_signal_handlers_disconnect_by_data(m_window, this);
    gtk_widget_destroy(m_window);
    g_object_unref(m_window);
    g_main_loop_unref(m_loop);
}

void main_window::set_child(GtkWidget* child) {
    if (GtkWidget* old = gtk_bin_get_child(GTK_BIN(m_window))) gtk_container_remove(GTK_CONTAINER(m_window), old);
    gtk_container_add(GTK_CONTAINER(m_window), child);
    // A window already shown draws only what is visible in it.
    gtk_widget_show(child);
}

void main_window::show() { gtk_widget_show_all(m_window); }

int main_window::run() {
    // A quit posted earlier whose queued call another loop (a modal dialog) already dispatched
    // would leave this loop running for ever: it ends run at once instead.
    if (!m_quit_posted.exchange(false)) g_main_loop_run(m_loop);
    m_quit_posted = false;
    return m_quit_code.load();
}

void main_window::post_quit(int code) {
    m_quit_code = code;
    m_quit_posted = true;
    // Queued on the loop, so a quit posted before `run` (or from another thread while the loop is
    // starting) is not lost.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        +[](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        g_main_loop_ref(m_loop), reinterpret_cast<GDestroyNotify>(g_main_loop_unref));
}

void main_window::close() { gtk_window_close(GTK_WINDOW(m_window)); }

void show_error_box(const std::string& caption, const std::string& text) {
    if (!start_toolkit()) return;
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

} // namespace glimmerly
