// brenvik-progress.so: the archiver libraries' own windows (progress with Cancel, and the
// reason a job failed), loaded by the kit at run time only when there is a display.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include "progress_view.h"

#define VIEW_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct View {
    GtkWidget *window, *name, *member, *bytes, *bar;
    std::string library;
    bool cancelled = false;
};

void OnCancel(GtkWidget *, gpointer data) {
    static_cast<View *>(data)->cancelled = true;
}

gboolean OnDelete(GtkWidget *, GdkEvent *, gpointer data) {
    static_cast<View *>(data)->cancelled = true;
    return TRUE; // the kit closes the window when the job has stopped
}

void Pump() {
    while (gtk_events_pending())
        gtk_main_iteration_do(FALSE);
}

// The archive's name in the title and the first line.
void ShowName(View *v, const char *archive) {
    gtk_window_set_title(GTK_WINDOW(v->window),
                         (std::string(archive) + " - " + v->library).c_str());
    gtk_label_set_text(GTK_LABEL(v->name), archive);
}

} // namespace

VIEW_EXPORT int brenvik_view_init(void) {
    return gtk_init_check(nullptr, nullptr) ? 1 : 0;
}

VIEW_EXPORT void *brenvik_view_open(const char *library, const char *archive) {
    auto *v = new View;
    v->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_resizable(GTK_WINDOW(v->window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(v->window), 420, -1);
    gtk_window_set_position(GTK_WINDOW(v->window), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(v->window), TRUE);
    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_container_set_border_width(GTK_CONTAINER(box), 12);
    v->library = library;
    GtkWidget *name = v->name = gtk_label_new("");
    ShowName(v, archive);
    gtk_label_set_xalign(GTK_LABEL(name), 0);
    gtk_label_set_ellipsize(GTK_LABEL(name), PANGO_ELLIPSIZE_MIDDLE);
    v->member = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(v->member), 0);
    gtk_label_set_ellipsize(GTK_LABEL(v->member), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_width_chars(GTK_LABEL(v->member), 48);
    gtk_label_set_max_width_chars(GTK_LABEL(v->member), 48);
    v->bar = gtk_progress_bar_new();
    v->bytes = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(v->bytes), 0);
    GtkWidget *cancel = gtk_button_new_with_label("Cancel");
    gtk_widget_set_halign(cancel, GTK_ALIGN_END);
    g_signal_connect(cancel, "clicked", G_CALLBACK(OnCancel), v);
    g_signal_connect(v->window, "delete-event", G_CALLBACK(OnDelete), v);
    for (GtkWidget *w : {name, v->member, v->bar, v->bytes, cancel})
        gtk_box_pack_start(GTK_BOX(box), w, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(v->window), box);
    gtk_widget_show_all(v->window);
    Pump();
    return v;
}

VIEW_EXPORT int brenvik_view_update(void *view, const char *member, const char *bytes,
                                    double fraction) {
    auto *v = static_cast<View *>(view);
    gtk_label_set_text(GTK_LABEL(v->member), member);
    if (fraction >= 0)
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(v->bar), fraction > 1 ? 1.0 : fraction);
    else
        gtk_progress_bar_pulse(GTK_PROGRESS_BAR(v->bar));
    gtk_label_set_text(GTK_LABEL(v->bytes), bytes);
    Pump();
    return v->cancelled ? 1 : 0;
}

VIEW_EXPORT void brenvik_view_rename(void *view, const char *archive) {
    ShowName(static_cast<View *>(view), archive);
    Pump();
}

VIEW_EXPORT void brenvik_view_close(void *view) {
    auto *v = static_cast<View *>(view);
    gtk_widget_destroy(v->window);
    Pump();
    delete v;
}

VIEW_EXPORT void brenvik_view_reason(const char *library, const char *archive, const char *text) {
    GtkWidget *d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                          GTK_BUTTONS_OK, "%s", archive);
    // Titled with what the user dropped; the library's file name says nothing to them.
    gtk_window_set_title(GTK_WINDOW(d), *archive != '\0' ? archive : library);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", text);
    gtk_window_set_position(GTK_WINDOW(d), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
    gtk_dialog_run(GTK_DIALOG(d));
    gtk_widget_destroy(d);
    Pump();
}
