// The self-extracting program's window: a small program of its own, carried inside the stub and
// run from memory when the stub is opened from a file manager. The stub must stay fully static
// (it runs on any x86-64 Linux) and a static program cannot load GTK; this one links only the C
// library dynamically and loads GTK 3 with dlopen, so a system without GTK gets a "nogtk" answer
// and the stub's terminal behaviour, not a loader error. GTK's headers give the types; every
// call goes through a pointer from dlsym (no cast macros: they need GTK at link time).
//
// It talks to the stub on descriptors 3 (lines from the stub) and 4 (lines to it), in the
// form window_protocol.h describes.
#include <dlfcn.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "window_protocol.h"

namespace {

using namespace brenvik::sfx::window;

constexpr int kFromStub = 3, kToStub = 4;

// What the window calls, each taken from the loaded library.
struct Gtk {
    // These types repeat GTK's prototypes by hand. The pointers are filled through `void **`, so
    // the compiler cannot notice a signature that differs from the library's.
    gboolean (*init_check)(int *, char ***);
    GtkWidget *(*window_new)(GtkWindowType);
    void (*window_set_title)(GtkWindow *, const gchar *);
    void (*window_set_resizable)(GtkWindow *, gboolean);
    void (*window_set_default_size)(GtkWindow *, gint, gint);
    void (*window_set_position)(GtkWindow *, GtkWindowPosition);
    GtkWidget *(*box_new)(GtkOrientation, gint);
    void (*box_pack_start)(GtkBox *, GtkWidget *, gboolean, gboolean, guint);
    void (*container_add)(GtkContainer *, GtkWidget *);
    void (*container_set_border_width)(GtkContainer *, guint);
    GtkWidget *(*label_new)(const gchar *);
    void (*label_set_text)(GtkLabel *, const gchar *);
    void (*label_set_xalign)(GtkLabel *, gfloat);
    void (*label_set_ellipsize)(GtkLabel *, PangoEllipsizeMode);
    void (*label_set_width_chars)(GtkLabel *, gint);
    void (*label_set_max_width_chars)(GtkLabel *, gint);
    void (*label_set_line_wrap)(GtkLabel *, gboolean);
    void (*label_set_selectable)(GtkLabel *, gboolean);
    GtkWidget *(*button_new_with_mnemonic)(const gchar *);
    GtkWidget *(*progress_bar_new)();
    void (*progress_bar_set_fraction)(GtkProgressBar *, gdouble);
    void (*progress_bar_set_text)(GtkProgressBar *, const gchar *);
    void (*progress_bar_set_show_text)(GtkProgressBar *, gboolean);
    void (*progress_bar_pulse)(GtkProgressBar *);
    void (*widget_show_all)(GtkWidget *);
    void (*widget_show)(GtkWidget *);
    void (*widget_hide)(GtkWidget *);
    void (*widget_set_sensitive)(GtkWidget *, gboolean);
    void (*widget_set_halign)(GtkWidget *, GtkAlign);
    void (*widget_set_can_default)(GtkWidget *, gboolean);
    void (*widget_grab_default)(GtkWidget *);
    void (*widget_grab_focus)(GtkWidget *);
    void (*widget_destroy)(GtkWidget *);
    void (*main)();
    void (*main_quit)();
    GtkWidget *(*file_chooser_dialog_new)(const gchar *, GtkWindow *, GtkFileChooserAction,
                                          const gchar *, ...);
    gint (*dialog_run)(GtkDialog *);
    gchar *(*file_chooser_get_filename)(GtkFileChooser *);
    gboolean (*file_chooser_set_current_folder)(GtkFileChooser *, const gchar *);
    // This and the two below belong to GObject and GLib, not to GTK itself. dlsym on the GTK
    // handle finds them because it also searches the libraries GTK depends on.
    gulong (*signal_connect_data)(gpointer, const gchar *, GCallback, gpointer, GClosureNotify,
                                  GConnectFlags);
    guint (*unix_fd_add)(gint, GIOCondition, GUnixFDSourceFunc, gpointer);
    void (*free)(gpointer);
} gtk;

// Pairs a name in the library with the pointer in `gtk` that main fills from it.
struct Symbol {
    const char *name;
    void **slot;
};

// The cast treats a function pointer as a `void *` in memory, which POSIX systems with dlsym
// allow.
#define SYM(field, name)                                                                           \
    { name, reinterpret_cast<void **>(&gtk.field) }
// Each pointer in `gtk` needs its entry here. One left out would compile, stay null and crash at
// its first call, while a name the library lacks makes main answer "nogtk".
const Symbol kSymbols[] = {
    SYM(init_check, "gtk_init_check"),
    SYM(window_new, "gtk_window_new"),
    SYM(window_set_title, "gtk_window_set_title"),
    SYM(window_set_resizable, "gtk_window_set_resizable"),
    SYM(window_set_default_size, "gtk_window_set_default_size"),
    SYM(window_set_position, "gtk_window_set_position"),
    SYM(box_new, "gtk_box_new"),
    SYM(box_pack_start, "gtk_box_pack_start"),
    SYM(container_add, "gtk_container_add"),
    SYM(container_set_border_width, "gtk_container_set_border_width"),
    SYM(label_new, "gtk_label_new"),
    SYM(label_set_text, "gtk_label_set_text"),
    SYM(label_set_xalign, "gtk_label_set_xalign"),
    SYM(label_set_ellipsize, "gtk_label_set_ellipsize"),
    SYM(label_set_width_chars, "gtk_label_set_width_chars"),
    SYM(label_set_max_width_chars, "gtk_label_set_max_width_chars"),
    SYM(label_set_line_wrap, "gtk_label_set_line_wrap"),
    SYM(label_set_selectable, "gtk_label_set_selectable"),
    SYM(button_new_with_mnemonic, "gtk_button_new_with_mnemonic"),
    SYM(progress_bar_new, "gtk_progress_bar_new"),
    SYM(progress_bar_set_fraction, "gtk_progress_bar_set_fraction"),
    SYM(progress_bar_set_text, "gtk_progress_bar_set_text"),
    SYM(progress_bar_set_show_text, "gtk_progress_bar_set_show_text"),
    SYM(progress_bar_pulse, "gtk_progress_bar_pulse"),
    SYM(widget_show_all, "gtk_widget_show_all"),
    SYM(widget_show, "gtk_widget_show"),
    SYM(widget_hide, "gtk_widget_hide"),
    SYM(widget_set_sensitive, "gtk_widget_set_sensitive"),
    SYM(widget_set_halign, "gtk_widget_set_halign"),
    SYM(widget_set_can_default, "gtk_widget_set_can_default"),
    SYM(widget_grab_default, "gtk_widget_grab_default"),
    SYM(widget_grab_focus, "gtk_widget_grab_focus"),
    SYM(widget_destroy, "gtk_widget_destroy"),
    SYM(main, "gtk_main"),
    SYM(main_quit, "gtk_main_quit"),
    SYM(file_chooser_dialog_new, "gtk_file_chooser_dialog_new"),
    SYM(dialog_run, "gtk_dialog_run"),
    SYM(file_chooser_get_filename, "gtk_file_chooser_get_filename"),
    SYM(file_chooser_set_current_folder, "gtk_file_chooser_set_current_folder"),
    SYM(signal_connect_data, "g_signal_connect_data"),
    SYM(unix_fd_add, "g_unix_fd_add"),
    SYM(free, "g_free"),
};
#undef SYM

// Moves forward only: "choose" leads from kWaiting to kChoosing, the Extract button to
// kExtracting, and "end" to kEnded from whichever state came before. Handle and the callbacks use
// it to decide what is allowed.
enum class State { kWaiting, kChoosing, kExtracting, kEnded };

// The callbacks get no user data and share this one object instead. It needs no lock, since they
// all run on the thread of the main loop.
struct Ui {
    State state = State::kWaiting;
    bool stopping = false; // Cancel was sent during the extraction
    // `window` stays null until Build has run, and Handle tests it to accept a single title and to
    // refuse "choose" or "end" before it.
    GtkWidget *window = nullptr, *heading, *folderRow, *folder, *change, *member, *bar;
    GtkWidget *cancel, *extract, *close;
    char *folderPath = nullptr; // malloc'd
    // Holds what has been read but not yet handled; `have` counts those bytes. Reads stop at
    // kMaxLine, so the last byte is spare.
    char line[kMaxLine + 1];
    size_t have = 0;
} ui;

// A GTK object starts with its parent's structure, so the same address serves for each type it
// derives from. Nothing checks the type at run time: the caller must know what the widget is.
template <typename T> T *As(GtkWidget *w) {
    return reinterpret_cast<T *>(w);
}

// g_signal_connect is a macro over this function, so it is spelled out. With flags 0 the callback
// runs before the widget's own default handler.
void Connect(GtkWidget *w, const char *signal, GCallback cb) {
    gtk.signal_connect_data(w, signal, cb, nullptr, nullptr, static_cast<GConnectFlags>(0));
}

// One line to the stub: the verb and its fields. False when the stub is gone.
bool Send(const char *verb, const char *a = nullptr, const char *b = nullptr) {
    // A null field is left out altogether, while an empty string still sends its tab and so counts
    // as a field.
    const char *fields[] = {a, b};
    // The 1 is the newline, and each field adds a tab and its escaped length. `extract` with
    // `/w/docs`, if nothing in it needs escaping, takes 7 + 1 + 1 + 7 = 16 bytes. Escape must
    // write exactly what EscapedSize counted, or the buffer overruns.
    size_t size = std::strlen(verb) + 1;
    for (const char *f : fields)
        if (f != nullptr)
            size += 1 + EscapedSize(f, std::strlen(f));
    char *buf = static_cast<char *>(std::malloc(size));
    if (buf == nullptr)
        return false;
    char *p = buf;
    std::memcpy(p, verb, std::strlen(verb));
    p += std::strlen(verb);
    for (const char *f : fields)
        if (f != nullptr) {
            *p++ = '\t';
            p = Escape(f, std::strlen(f), p);
        }
    *p++ = '\n';
    bool ok = true;
    // write may take just part of the line or be interrupted by a signal, so the loop carries on
    // from `at` until the whole line is out or a real error comes.
    for (const char *at = buf; ok && at < p;) {
        ssize_t n = write(kToStub, at, static_cast<size_t>(p - at));
        if (n > 0)
            at += n;
        else if (n < 0 && errno != EINTR)
            ok = false;
    }
    std::free(buf);
    return ok;
}

// Keeps its own copy, because callers pass memory that is soon reused or freed. `path` must not be
// `ui.folderPath` itself, which is freed before the copy is made.
void SetFolder(const char *path) {
    std::free(ui.folderPath);
    ui.folderPath = strdup(path);
    gtk.label_set_text(As<GtkLabel>(ui.folder), path);
}

void OnChange(GtkWidget *, gpointer) {
    GtkWidget *d = gtk.file_chooser_dialog_new(
        "Extract into", As<GtkWindow>(ui.window), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
        GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
    // The folder shown may not exist yet (the default is made on Extract): start in its parent.
    char *parent = strdup(ui.folderPath);
    // `/home/docs` is cut to `/home`. For `/docs` the slash is the first character and has to
    // stay, giving `/` instead of an empty path.
    if (char *slash = std::strrchr(parent, '/'))
        *(slash == parent ? slash + 1 : slash) = '\0';
    gtk.file_chooser_set_current_folder(As<GtkFileChooser>(d), parent);
    std::free(parent);
    if (gtk.dialog_run(As<GtkDialog>(d)) == GTK_RESPONSE_ACCEPT) {
        // The returned string is newly allocated by GLib, so it goes back through g_free, and it
        // can be null when the choice has no local path.
        if (gchar *chosen = gtk.file_chooser_get_filename(As<GtkFileChooser>(d))) {
            SetFolder(chosen);
            gtk.free(chosen);
        }
    }
    gtk.widget_destroy(d);
    gtk.widget_grab_focus(ui.extract);
}

// Freezes the choice: Change is greyed out and Extract hidden, so the folder on screen stays the
// one that was sent. The state test makes a second activation do nothing.
void OnExtract(GtkWidget *, gpointer) {
    if (ui.state != State::kChoosing)
        return;
    ui.state = State::kExtracting;
    gtk.label_set_text(As<GtkLabel>(ui.heading), "Extracting into:");
    gtk.widget_set_sensitive(ui.change, FALSE);
    gtk.widget_hide(ui.extract);
    gtk.label_set_text(As<GtkLabel>(ui.member), "");
    gtk.progress_bar_set_text(As<GtkProgressBar>(ui.bar), "Starting");
    gtk.widget_show(ui.member);
    gtk.widget_show(ui.bar);
    // Extract had the focus and is now hidden, so the keyboard is handed to the button that still
    // works.
    gtk.widget_grab_focus(ui.cancel);
    if (!Send("extract", ui.folderPath))
        gtk.main_quit();
}

// While choosing, nothing has been started, so the window leaves at once. During the extraction it
// stays open and waits for the stub's "end" line. In the other states the call does nothing.
void OnCancel(GtkWidget *, gpointer) {
    if (ui.state == State::kChoosing) {
        Send("cancel");
        gtk.main_quit();
    } else if (ui.state == State::kExtracting) {
        // The stub stops at the next member boundary and answers with the end.
        ui.stopping = true;
        gtk.widget_set_sensitive(ui.cancel, FALSE);
        gtk.label_set_text(As<GtkLabel>(ui.member), "Stopping…");
        if (!Send("cancel"))
            gtk.main_quit();
    }
}

void OnClose(GtkWidget *, gpointer) {
    gtk.main_quit();
}

// Closing the window does not wait for the stub's answer, unlike the Cancel button during an
// extraction. TRUE keeps GTK from destroying the window itself; the process ends once main's loop
// returns.
gboolean OnDelete(GtkWidget *, GdkEvent *, gpointer) {
    if (ui.state == State::kChoosing || ui.state == State::kExtracting)
        Send("cancel");
    gtk.main_quit();
    return TRUE;
}

// Esc is Cancel, as in any dialog; Close once the end is shown.
gboolean OnKey(GtkWidget *, GdkEventKey *event, gpointer) {
    if (event->keyval != GDK_KEY_Escape)
        return FALSE;
    // Greying out the Cancel button does not stop the key, so `stopping` is tested here to keep a
    // second "cancel" from being sent.
    if (ui.state == State::kEnded)
        OnClose(nullptr, nullptr);
    else if (!ui.stopping)
        OnCancel(nullptr, nullptr);
    return TRUE;
}

// An xalign of 0 puts the text at the left edge; GTK centres it by default.
GtkWidget *Label(const char *text) {
    GtkWidget *l = gtk.label_new(text);
    gtk.label_set_xalign(As<GtkLabel>(l), 0);
    return l;
}

// Makes the widgets of all the window's stages at once but shows none; ShowOnly later picks those
// that fit the stage.
void Build(const char *title) {
    ui.window = gtk.window_new(GTK_WINDOW_TOPLEVEL);
    gtk.window_set_title(As<GtkWindow>(ui.window), title);
    gtk.window_set_resizable(As<GtkWindow>(ui.window), FALSE);
    gtk.window_set_default_size(As<GtkWindow>(ui.window), 480, -1);
    gtk.window_set_position(As<GtkWindow>(ui.window), GTK_WIN_POS_CENTER);
    GtkWidget *box = gtk.box_new(GTK_ORIENTATION_VERTICAL, 10);
    gtk.container_set_border_width(As<GtkContainer>(box), 14);

    // The program's name in the window too: not every desktop shows a title bar.
    const char *format = "Extract the files of %s into:";
    // The two characters of `%s` are counted but not printed, which leaves room for the
    // terminating zero. With the title `docs` the size is 29 + 4 = 33, and the text needs 31 + 1.
    const size_t size = std::strlen(format) + std::strlen(title);
    char *heading = static_cast<char *>(std::malloc(size));
    if (heading != nullptr)
        std::snprintf(heading, size, format, title);
    ui.heading = Label(heading != nullptr ? heading : "Extract the files into:");
    // The label holds its own copy of the text, so the buffer can go.
    std::free(heading);
    gtk.label_set_line_wrap(As<GtkLabel>(ui.heading), TRUE);
    gtk.label_set_max_width_chars(As<GtkLabel>(ui.heading), 60);
    ui.folderRow = gtk.box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    ui.folder = Label("");
    // Cutting in the middle keeps both the start of the path and the folder's own name visible.
    // With the width fixed at 44 characters, a long path cannot widen a window the user cannot
    // resize.
    gtk.label_set_ellipsize(As<GtkLabel>(ui.folder), PANGO_ELLIPSIZE_MIDDLE);
    gtk.label_set_width_chars(As<GtkLabel>(ui.folder), 44);
    gtk.label_set_max_width_chars(As<GtkLabel>(ui.folder), 44);
    ui.change = gtk.button_new_with_mnemonic("C_hange…");
    gtk.box_pack_start(As<GtkBox>(ui.folderRow), ui.folder, TRUE, TRUE, 0);
    gtk.box_pack_start(As<GtkBox>(ui.folderRow), ui.change, FALSE, FALSE, 0);
    ui.member = Label("");
    gtk.label_set_ellipsize(As<GtkLabel>(ui.member), PANGO_ELLIPSIZE_MIDDLE);
    gtk.label_set_max_width_chars(As<GtkLabel>(ui.member), 52);
    ui.bar = gtk.progress_bar_new();
    gtk.progress_bar_set_show_text(As<GtkProgressBar>(ui.bar), TRUE);

    GtkWidget *buttons = gtk.box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk.widget_set_halign(buttons, GTK_ALIGN_END);
    // The underlined letters c, e and l, with h for Change, all differ, so Alt and a letter
    // reaches one button directly.
    ui.cancel = gtk.button_new_with_mnemonic("_Cancel");
    ui.extract = gtk.button_new_with_mnemonic("_Extract");
    ui.close = gtk.button_new_with_mnemonic("C_lose");
    for (GtkWidget *b : {ui.cancel, ui.extract, ui.close})
        gtk.box_pack_start(As<GtkBox>(buttons), b, FALSE, FALSE, 0);
    for (GtkWidget *w : {ui.heading, ui.folderRow, ui.member, ui.bar, buttons})
        gtk.box_pack_start(As<GtkBox>(box), w, FALSE, FALSE, 0);
    gtk.container_add(As<GtkContainer>(ui.window), box);

    Connect(ui.change, "clicked", G_CALLBACK(OnChange));
    Connect(ui.extract, "clicked", G_CALLBACK(OnExtract));
    Connect(ui.cancel, "clicked", G_CALLBACK(OnCancel));
    Connect(ui.close, "clicked", G_CALLBACK(OnClose));
    Connect(ui.window, "delete-event", G_CALLBACK(OnDelete));
    Connect(ui.window, "key-press-event", G_CALLBACK(OnKey));
}

// show_all also brings back what an earlier stage had hidden, so `hidden` must name everything
// that does not belong to the new stage.
void ShowOnly(std::initializer_list<GtkWidget *> hidden) {
    gtk.widget_show_all(ui.window);
    for (GtkWidget *w : hidden)
        gtk.widget_hide(w);
}

// can_default has to be set first, since GTK lets a widget become the default only with it. Enter
// then presses this button.
void Focus(GtkWidget *button) {
    gtk.widget_set_can_default(button, TRUE);
    gtk.widget_grab_default(button);
    gtk.widget_grab_focus(button);
}

// One line from the stub; false ends the window (a line out of place or malformed).
bool Handle(char *line, size_t n) {
    char *f[kMaxFields];
    // `n` leaves out the newline. The entries of `f` past `count` are not to be read, so each
    // branch checks the count before it uses a field.
    const int count = SplitLine(line, n, f);
    if (count < 1)
        return false;
    const char *verb = f[0];
    if (std::strcmp(verb, "title") == 0 && count == 2 && ui.window == nullptr) {
        Build(f[1]);
    } else if (std::strcmp(verb, "choose") == 0 && count == 2 && ui.window != nullptr &&
               ui.state == State::kWaiting) {
        ui.state = State::kChoosing;
        SetFolder(f[1]);
        ShowOnly({ui.member, ui.bar, ui.close});
        Focus(ui.extract);
    } else if (std::strcmp(verb, "progress") == 0 && count == 5 && ui.state == State::kExtracting) {
        const unsigned long long done = std::strtoull(f[1], nullptr, 10);
        const unsigned long long total = std::strtoull(f[2], nullptr, 10);
        // 50 of 200 gives 0.25, and a count at or past the total is held at 1.0. A total of 0,
        // which strtoull also returns for text without digits, makes the bar pulse and avoids a
        // division by zero.
        if (total > 0)
            gtk.progress_bar_set_fraction(
                As<GtkProgressBar>(ui.bar),
                done >= total ? 1.0 : static_cast<double>(done) / static_cast<double>(total));
        else
            gtk.progress_bar_pulse(As<GtkProgressBar>(ui.bar));
        gtk.progress_bar_set_text(As<GtkProgressBar>(ui.bar), f[3]);
        // An empty name leaves the text shown before in place.
        if (f[4][0] != '\0')
            gtk.label_set_text(As<GtkLabel>(ui.member), f[4]);
    } else if (std::strcmp(verb, "end") == 0 && count == 3 && ui.window != nullptr &&
               ui.state != State::kEnded) {
        ui.state = State::kEnded;
        gtk.label_set_text(As<GtkLabel>(ui.heading), f[2]);
        // Lets the user select and copy the closing message, such as an error.
        gtk.label_set_selectable(As<GtkLabel>(ui.heading), TRUE);
        ShowOnly({ui.folderRow, ui.member, ui.bar, ui.cancel, ui.extract});
        Focus(ui.close);
    } else {
        // Once the end is shown, no verb is accepted any more, so "end" has to be the stub's last
        // line: another one would close the window before the user has read it.
        return false;
    }
    return true;
}

// One read can bring part of a line or several lines. Complete ones are handled in order and the
// rest waits at the front of the buffer: from `ab\ncd`, `ab` is handled and the 2 bytes of `cd`
// are kept.
gboolean OnInput(gint fd, GIOCondition, gpointer) {
    ssize_t n;
    do
        n = read(fd, ui.line + ui.have, kMaxLine - ui.have);
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
        // The stub is gone: an ended window stays for its Close, anything else is over.
        if (ui.state != State::kEnded)
            gtk.main_quit();
        // The source must go, because a closed descriptor stays readable and would wake the loop
        // without end.
        return G_SOURCE_REMOVE;
    }
    ui.have += static_cast<size_t>(n);
    size_t start = 0;
    for (size_t i = 0; i < ui.have; ++i) {
        if (ui.line[i] != '\n')
            continue;
        if (!Handle(ui.line + start, i - start)) {
            gtk.main_quit();
            return G_SOURCE_REMOVE;
        }
        start = i + 1;
    }
    std::memmove(ui.line, ui.line + start, ui.have - start);
    ui.have -= start;
    // A full buffer without a newline is a line over the limit. The next read would have no room,
    // return 0 and look like the end of the stub.
    if (ui.have == kMaxLine) {
        gtk.main_quit();
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

// The library to load: GTK 3, or for tests the name (never a path) BRENVIK_SFX_GTK gives, so
// that a test can make the load fail as on a system without GTK.
const char *GtkLibrary() {
    const char *name = std::getenv("BRENVIK_SFX_GTK");
    // dlopen takes a name with a slash as a path, so such a value is ignored like an empty one,
    // and GTK 3 is loaded.
    if (name != nullptr && *name != '\0' && std::strchr(name, '/') == nullptr)
        return name;
    // The name with `.0` is the one a normal GTK install has; plain `libgtk-3.so` usually comes
    // with the development package.
    return "libgtk-3.so.0";
}

} // namespace

int main() {
    // F_GETFD fails on a closed descriptor. This comes before the load, because files opened later
    // could take the numbers 3 and 4 and make the test pass wrongly.
    if (fcntl(kFromStub, F_GETFD) < 0 || fcntl(kToStub, F_GETFD) < 0) {
        std::fprintf(stderr, "the window of a self-extracting program; it is started by it\n");
        return 2;
    }
    // RTLD_NOW resolves everything at once, so an incomplete GTK fails here, where it can still be
    // answered, and not in the middle of a call.
    void *h = dlopen(GtkLibrary(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
        const char *why = dlerror();
        Send("nogtk", why != nullptr ? why : "GTK 3 cannot be loaded");
        return 0;
    }
    for (const Symbol &s : kSymbols) {
        *s.slot = dlsym(h, s.name);
        if (*s.slot == nullptr) {
            Send("nogtk", s.name);
            return 0;
        }
    }
    // Unlike gtk_init, which ends the process when there is no display, this returns FALSE, so the
    // stub can still be told.
    if (!gtk.init_check(nullptr, nullptr)) {
        Send("nogtk", "the display cannot be opened");
        return 0;
    }
    // Sent once everything that leads to "nogtk" is behind, so the stub gets one answer or the
    // other. The window itself is built when the title arrives.
    if (!Send("ready"))
        return 0;
    gtk.unix_fd_add(kFromStub, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), OnInput,
                    nullptr);
    gtk.main();
    // The status is 0 whether the user extracted, cancelled or had no GTK; what happened went to
    // the stub as lines on descriptor 4.
    return 0;
}
