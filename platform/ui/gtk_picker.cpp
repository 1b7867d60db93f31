// The picker window: a fixed grid of push buttons placed at their twips geometry,
// one modal run that ends with a click on an enabled button or with closing.
#include "gtk_windows.h"
#include "text_codec.h"

#include <cmath>
#include <gtk/gtk.h>
#include <vector>

namespace brenvik::ui {
namespace {

// GTK's theme pads buttons and gives them a minimum size; the grid needs every
// button at exactly its given size, neighbours overlapping by a pixel.
constexpr char kButtonCss[] = "button.brenvik-picker-button {"
                              " padding: 0; margin: 0; min-width: 0; min-height: 0; }";
constexpr char kButtonClass[] = "brenvik-picker-button";

void InstallButtonStyle() {
    static bool installed = false;
    if (installed)
        return;
    GtkCssProvider *provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, kButtonCss, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(),
                                              GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
    installed = true;
}

struct PickerRun {
    GMainLoop *loop = nullptr;
    GtkWidget *window = nullptr;
    int result = -1;
};

struct ButtonClick {
    PickerRun *run;
    int index;
};

void OnClicked(GtkButton *, gpointer data) {
    auto *click = static_cast<ButtonClick *>(data);
    click->run->result = click->index;
    gtk_widget_destroy(click->run->window);
}

void OnDestroy(GtkWidget *, gpointer data) {
    g_main_loop_quit(static_cast<PickerRun *>(data)->loop);
}

// A fixed border, a title and a close command; no minimise, no maximise.
void OnRealize(GtkWidget *window, gpointer) {
    GdkWindow *gdkWindow = gtk_widget_get_window(window);
    gdk_window_set_decorations(gdkWindow, static_cast<GdkWMDecoration>(
                                              GDK_DECOR_BORDER | GDK_DECOR_TITLE | GDK_DECOR_MENU));
    gdk_window_set_functions(gdkWindow, static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_CLOSE));
}

GtkWidget *MakeButton(const PickerButton &button) {
    GtkWidget *widget = gtk_button_new_with_label(ToUtf8(button.caption).c_str());
    gtk_style_context_add_class(gtk_widget_get_style_context(widget), kButtonClass);
    // A caption too wide for its button is shortened rather than widening the button.
    GtkWidget *label = gtk_bin_get_child(GTK_BIN(widget));
    if (GTK_IS_LABEL(label))
        gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    gtk_widget_set_size_request(widget, TwipsToPixels(button.width), TwipsToPixels(button.height));
    gtk_widget_set_sensitive(widget, button.enabled);
    return widget;
}

} // namespace

int TwipsToPixels(int twips) {
    double dpi = gdk_screen_get_resolution(gdk_screen_get_default());
    if (dpi <= 0)
        dpi = 96;
    return static_cast<int>(std::lround(twips * dpi / 1440.0));
}

int RunGtkPicker(const PickerWindow &window) {
    InstallButtonStyle();
    PickerRun run;
    run.loop = g_main_loop_new(nullptr, FALSE);
    run.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow *gtkWindow = GTK_WINDOW(run.window);
    gtk_window_set_title(gtkWindow, ToUtf8(window.caption).c_str());
    gtk_window_set_resizable(gtkWindow, FALSE);
    gtk_window_set_modal(gtkWindow, TRUE);
    gtk_window_set_type_hint(gtkWindow, GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_window_set_position(gtkWindow, GTK_WIN_POS_NONE);
    g_signal_connect(run.window, "realize", G_CALLBACK(OnRealize), nullptr);
    g_signal_connect(run.window, "destroy", G_CALLBACK(OnDestroy), &run);

    GtkWidget *fixed = gtk_fixed_new();
    gtk_widget_set_size_request(fixed, TwipsToPixels(window.clientWidth),
                                TwipsToPixels(window.clientHeight));
    std::vector<ButtonClick> clicks(window.buttons.size());
    GList *focusChain = nullptr;
    for (size_t i = 0; i < window.buttons.size(); ++i) {
        const PickerButton &button = window.buttons[i];
        GtkWidget *widget = MakeButton(button);
        clicks[i] = {&run, static_cast<int>(i)};
        g_signal_connect(widget, "clicked", G_CALLBACK(OnClicked), &clicks[i]);
        gtk_fixed_put(GTK_FIXED(fixed), widget, TwipsToPixels(button.left),
                      TwipsToPixels(button.top));
        focusChain = g_list_append(focusChain, widget);
    }
    // Tab moves by index, not by position on the screen (cancel, index 8, sits last).
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_container_set_focus_chain(GTK_CONTAINER(fixed), focusChain);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_list_free(focusChain);
    gtk_container_add(GTK_CONTAINER(run.window), fixed);

    gtk_widget_show_all(run.window);
    g_main_loop_run(run.loop);
    g_main_loop_unref(run.loop);
    while (gtk_events_pending())
        gtk_main_iteration();
    return run.result;
}

} // namespace brenvik::ui
