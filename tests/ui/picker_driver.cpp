// Shows one of the GTK windows and describes it, as GTK laid it out, on standard
// output once it is on the screen; then prints how it ended.
//   picker_driver picker [DISABLED,...]   ends with "result <index>"
//   picker_driver notice|error TITLE TEXT ends with "closed"
#include "ui.h"
#include <brenvik/sel_comp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <sstream>
#include <string>

namespace {

// Copies one UCS-4 character into one wchar_t, which relies on wchar_t being 32 bits wide, as on
// Linux. The input must be valid UTF-8, since g_utf8_to_ucs4 returns null for anything else.
std::wstring Widen(const char *utf8) {
    glong count = 0;
    gunichar *wide = g_utf8_to_ucs4(utf8, -1, nullptr, &count, nullptr);
    std::wstring text(wide, wide + count);
    g_free(wide);
    return text;
}

// A text on one report line: backslashes and line breaks escaped.
std::string OneLine(const char *text) {
    // The backslash is doubled so that a real backslash followed by n is not read back as a line
    // break.
    std::string out;
    for (const char *c = text; *c; ++c) {
        if (*c == '\\')
            out += "\\\\";
        else if (*c == '\n')
            out += "\\n";
        else
            out += *c;
    }
    return out;
}

// Walks the widget tree depth first. `insideButton` is passed by value, so it holds for a button's
// descendants but not for its siblings, and keeps the label that draws a caption from being
// reported as message text.
void Describe(GtkWidget *widget, GtkWidget *top, bool insideButton) {
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y);
    int w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
    if (GTK_IS_BUTTON(widget)) {
        const char *label = gtk_button_get_label(GTK_BUTTON(widget));
        std::printf("button %d %d %d %d %d %s\n", x, y, w, h, gtk_widget_get_sensitive(widget),
                    label ? label : "");
        insideButton = true;
    } else if (GTK_IS_IMAGE(widget)) {
        const char *name = nullptr;
        gtk_image_get_icon_name(GTK_IMAGE(widget), &name, nullptr);
        std::printf("image %s\n", name ? name : "");
    } else if (GTK_IS_LABEL(widget) && !insideButton) {
        std::printf("label %s\n", OneLine(gtk_label_get_text(GTK_LABEL(widget))).c_str());
    }
    if (GTK_IS_CONTAINER(widget)) {
        GList *children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList *c = children; c; c = c->next)
            Describe(GTK_WIDGET(c->data), top, insideButton);
        // The list belongs to the caller, the widgets in it do not.
        g_list_free(children);
    }
}

// Polls for the window to be mapped, then reports it once.
gboolean ReportWhenShown(gpointer) {
    // The timer goes on firing, so the last window reported is remembered and skipped.
    static GtkWidget *seen = nullptr;
    GList *tops = gtk_window_list_toplevels();
    for (GList *t = tops; t; t = t->next) {
        GtkWidget *top = GTK_WIDGET(t->data);
        if (top == seen || !gtk_widget_get_mapped(top) || !gtk_widget_get_realized(top))
            continue;
        GdkWindow *gdkWindow = gtk_widget_get_window(top);
        if (!GDK_IS_X11_WINDOW(gdkWindow) || !gdk_window_is_viewable(gdkWindow))
            continue;
        seen = top;
        // Waits until the server has handled the requests so far, so the reader can query the
        // window by its id at once.
        gdk_display_sync(gdk_display_get_default());
        std::printf("window %lu %d %d %s\n", gdk_x11_window_get_xid(gdkWindow),
                    gtk_widget_get_allocated_width(top), gtk_widget_get_allocated_height(top),
                    gtk_window_get_title(GTK_WINDOW(top)));
        Describe(top, top, false);
        std::printf("ready\n");
        // Output to a pipe is buffered: without the flush the test would wait for "ready" while
        // the dialog waits for a click.
        std::fflush(stdout);
    }
    g_list_free(tops);
    return G_SOURCE_CONTINUE;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2)
        return 64;
    std::unique_ptr<brenvik::Ui> ui = brenvik::MakeGtkUi();
    if (!ui) {
        std::printf("no display\n");
        return 3;
    }
    g_timeout_add(20, ReportWhenShown, nullptr);
    std::string mode = argv[1];
    if (mode == "picker") {
        // The program's own picker, every button enabled until told otherwise.
        brenvik::PickerWindow window = brenvik::SelComp().Window();
        std::istringstream disabled(argc > 2 ? argv[2] : "");
        for (std::string index; std::getline(disabled, index, ',');)
            window.buttons.at(std::stoul(index)).enabled = false;
        std::printf("result %d\n", ui->ShowPicker(window));
    } else if ((mode == "notice" || mode == "error") && argc == 4) {
        ui->MessageBox(Widen(argv[3]), Widen(argv[2]),
                       mode == "error" ? brenvik::BoxKind::Error : brenvik::BoxKind::Notice);
        std::printf("closed\n");
    } else {
        return 64;
    }
    std::fflush(stdout);
    return 0;
}
