// brenvik-progress.so: the archiver libraries' own windows (progress with Cancel, and the
// reason a job failed), loaded by the kit at run time only when there is a display.
#include <gtk/gtk.h>
#include <string.h>
#include <sys/mman.h>

#include <cstdio>
#include <string>

#include "progress_view.h"

// Gives each view function an unmangled C name that stays visible in the shared object, so that it
// can be looked up by name after dlopen.
#define VIEW_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// One progress window. brenvik_view_open makes it and hands it out as an opaque pointer, and
// brenvik_view_close deletes it; the widgets belong to the window and go with it.
struct View {
    GtkWidget *window, *name, *member, *bytes, *bar;
    // Kept as a copy because ShowName builds the title from it again on a rename.
    std::string library;
    // Set by the two handlers below and never cleared, so after a cancel each later update reports
    // it again.
    bool cancelled = false;
};

void OnCancel(GtkWidget *, gpointer data) {
    static_cast<View *>(data)->cancelled = true;
}

// GTK destroys a window whose delete-event nobody handles, which would leave the View with dead
// widget pointers for the next update. Returning TRUE prevents that, so closing the window acts
// just like Cancel.
gboolean OnDelete(GtkWidget *, GdkEvent *, gpointer data) {
    static_cast<View *>(data)->cancelled = true;
    return TRUE; // the kit closes the window when the job has stopped
}

// No GTK main loop runs during a job, so the progress window is redrawn and notices clicks only
// when a view function calls this. It handles what is queued and does not wait for more.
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

// The password entry's text, kept in a locked page of its own that is left out of core dumps
// and wiped on every change and at the end, instead of GTK's ordinary buffer on the heap.
constexpr gsize kSecurePage = 4096;

// GObject casts between this struct and its parent, so `parent` must stay first. Between calls
// text[bytes] is NUL and `chars` counts UTF-8 characters: "aé" has bytes 3 and chars 2.
struct SecureBuffer {
    GtkEntryBuffer parent;
    char *text;  // kSecurePage bytes, NUL-terminated
    gsize bytes; // without the NUL
    guint chars;
};

struct SecureBufferClass {
    GtkEntryBufferClass parent_class;
};

// Declares secure_buffer_init and secure_buffer_class_init, defined below, and supplies
// secure_buffer_get_type and the secure_buffer_parent_class that SecureFinalize calls, so these
// names must follow the macro's second argument.
G_DEFINE_TYPE(SecureBuffer, secure_buffer, GTK_TYPE_ENTRY_BUFFER)

const gchar *SecureGetText(GtkEntryBuffer *buffer, gsize *n_bytes) {
    auto *b = reinterpret_cast<SecureBuffer *>(buffer);
    if (n_bytes != nullptr)
        *n_bytes = b->bytes;
    // Points into the locked page itself, so no second copy of the password arises here. The
    // address is unmapped in SecureFinalize.
    return b->text;
}

guint SecureGetLength(GtkEntryBuffer *buffer) {
    return reinterpret_cast<SecureBuffer *>(buffer)->chars;
}

// Positions and counts come in characters and are turned into byte offsets. Inserting "é" (2
// bytes) at position 1 of "abc" moves "bc" and its NUL from offset 1 to 3 and leaves bytes 5,
// chars 4.
guint SecureInsert(GtkEntryBuffer *buffer, guint position, const gchar *chars, guint n_chars) {
    auto *b = reinterpret_cast<SecureBuffer *>(buffer);
    gsize n = static_cast<gsize>(g_utf8_offset_to_pointer(chars, n_chars) - chars);
    // With one byte kept for the NUL the page holds at most 4095 bytes. An insertion that would
    // pass this is refused whole, with the text unchanged and no signal sent.
    if (b->bytes + n + 1 > kSecurePage)
        return 0; // longer than any password is let be
    if (position > b->chars)
        position = b->chars;
    gsize at = static_cast<gsize>(g_utf8_offset_to_pointer(b->text, position) - b->text);
    memmove(b->text + at + n, b->text + at, b->bytes - at + 1);
    memcpy(b->text + at, chars, n);
    b->bytes += n;
    b->chars += n_chars;
    // Sent last, because listeners may read the buffer and must find text and counts in agreement.
    gtk_entry_buffer_emit_inserted_text(buffer, position, chars, n_chars);
    return n_chars;
}

// Deleting 2 characters at position 1 of "abcd" moves "d" and its NUL from offset 3 to 1 and
// leaves bytes 2, chars 2.
guint SecureDelete(GtkEntryBuffer *buffer, guint position, guint n_chars) {
    auto *b = reinterpret_cast<SecureBuffer *>(buffer);
    if (position > b->chars)
        position = b->chars;
    // Compared by subtraction, which cannot wrap since position is already clamped; position +
    // n_chars could for a huge count.
    if (n_chars > b->chars - position)
        n_chars = b->chars - position;
    if (n_chars == 0)
        return 0;
    gsize from = static_cast<gsize>(g_utf8_offset_to_pointer(b->text, position) - b->text);
    gsize to = static_cast<gsize>(g_utf8_offset_to_pointer(b->text, position + n_chars) - b->text);
    memmove(b->text + from, b->text + to, b->bytes - to + 1);
    b->bytes -= to - from;
    b->chars -= n_chars;
    // The move leaves old characters behind the new end, so the rest of the page is cleared. This
    // must follow the update of bytes, which says where the rest begins.
    explicit_bzero(b->text + b->bytes, kSecurePage - b->bytes);
    gtk_entry_buffer_emit_deleted_text(buffer, position, n_chars);
    return n_chars;
}

// The page is wiped while still locked, then unlocked and unmapped. The parent's finalize comes
// last, as it ends the object that holds the pointer.
void SecureFinalize(GObject *object) {
    auto *b = reinterpret_cast<SecureBuffer *>(object);
    explicit_bzero(b->text, kSecurePage);
    munlock(b->text, kSecurePage);
    munmap(b->text, kSecurePage);
    G_OBJECT_CLASS(secure_buffer_parent_class)->finalize(object);
}

// Fresh anonymous pages are zero-filled, so text starts as a valid empty string without a NUL
// being written.
void secure_buffer_init(SecureBuffer *b) {
    void *p =
        mmap(nullptr, kSecurePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure as MAP_FAILED, not null. g_error ends the process, so no buffer exists
    // without its page.
    if (p == MAP_FAILED)
        g_error("out of memory");
    mlock(p, kSecurePage);
    madvise(p, kSecurePage, MADV_DONTDUMP);
    b->text = static_cast<char *>(p);
    b->bytes = 0;
    b->chars = 0;
}

// The four text methods are replaced together: the parent's versions work on a store of their own,
// so one left in place would disagree with the page.
void secure_buffer_class_init(SecureBufferClass *klass) {
    GtkEntryBufferClass *buffer = GTK_ENTRY_BUFFER_CLASS(klass);
    buffer->get_text = SecureGetText;
    buffer->get_length = SecureGetLength;
    buffer->insert_text = SecureInsert;
    buffer->delete_text = SecureDelete;
    G_OBJECT_CLASS(klass)->finalize = SecureFinalize;
}

void OnShowToggled(GtkToggleButton *toggle, gpointer entry) {
    gtk_entry_set_visibility(GTK_ENTRY(entry), gtk_toggle_button_get_active(toggle));
}

// OK can be pressed only while the entry holds text, so an empty password is not submitted with
// it.
void OnEntryChanged(GtkEditable *entry, gpointer dialog) {
    gtk_dialog_set_response_sensitive(GTK_DIALOG(dialog), GTK_RESPONSE_OK,
                                      gtk_entry_get_text_length(GTK_ENTRY(entry)) > 0);
}

} // namespace

// Unlike gtk_init, gtk_init_check returns when no display can be opened instead of ending the
// process.
VIEW_EXPORT int brenvik_view_init(void) {
    return gtk_init_check(nullptr, nullptr) ? 1 : 0;
}

// Builds the window and shows it at once. The strings are copied by the View or the labels, and
// the returned pointer is to be released with brenvik_view_close.
VIEW_EXPORT void *brenvik_view_open(const char *library, const char *archive) {
    auto *v = new View;
    v->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_resizable(GTK_WINDOW(v->window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(v->window), 420, -1);
    gtk_window_set_position(GTK_WINDOW(v->window), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(v->window), TRUE);
    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_container_set_border_width(GTK_CONTAINER(box), 12);
    // Must be set before ShowName, which reads the library, the window and the name label.
    v->library = library;
    GtkWidget *name = v->name = gtk_label_new("");
    ShowName(v, archive);
    gtk_label_set_xalign(GTK_LABEL(name), 0);
    gtk_label_set_ellipsize(GTK_LABEL(name), PANGO_ELLIPSIZE_MIDDLE);
    v->member = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(v->member), 0);
    gtk_label_set_ellipsize(GTK_LABEL(v->member), PANGO_ELLIPSIZE_MIDDLE);
    // Equal minimum and maximum widths keep the window from changing size as member names of
    // different lengths pass by.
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

// A negative fraction moves the bar back and forth instead of filling it, and one above 1, such as
// 1.02, shows as full.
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
    // Read after Pump, so a click handled during this very call is already reported by it.
    return v->cancelled ? 1 : 0;
}

VIEW_EXPORT void brenvik_view_rename(void *view, const char *archive) {
    ShowName(static_cast<View *>(view), archive);
    Pump();
}

VIEW_EXPORT void brenvik_view_close(void *view) {
    auto *v = static_cast<View *>(view);
    // Destroyed and pumped before the delete, because the signal handlers hold the View pointer
    // and must not run once it is freed.
    gtk_widget_destroy(v->window);
    Pump();
    delete v;
}

VIEW_EXPORT void brenvik_view_reason(const char *library, const char *archive, const char *text) {
    // The "%s" formats keep a percent sign in a file name or reason from being taken as a
    // conversion.
    GtkWidget *d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                          GTK_BUTTONS_OK, "%s", archive);
    // Titled with what the user dropped; the library's file name says nothing to them.
    gtk_window_set_title(GTK_WINDOW(d), *archive != '\0' ? archive : library);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", text);
    gtk_window_set_position(GTK_WINDOW(d), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
    // Runs its own event loop until the user answers. It does not destroy the dialog, hence the
    // explicit call after it.
    gtk_dialog_run(GTK_DIALOG(d));
    gtk_widget_destroy(d);
    Pump();
}

// Asks once per call and leaves any retry to the caller, which passes `wrong` to change the
// prompt. `out` is written only when 1 is returned.
VIEW_EXPORT int brenvik_view_password(const char *archive, int wrong, char *out, size_t size) {
    GtkWidget *d = gtk_dialog_new_with_buttons(
        (std::string("Password - ") + archive).c_str(), nullptr, GTK_DIALOG_MODAL, "_Cancel",
        GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
    gtk_window_set_position(GTK_WINDOW(d), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(d), FALSE);
    gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
    GtkWidget *box = gtk_dialog_get_content_area(GTK_DIALOG(d));
    gtk_container_set_border_width(GTK_CONTAINER(box), 12);
    gtk_box_set_spacing(GTK_BOX(box), 8);
    GtkWidget *name = gtk_label_new(archive);
    gtk_label_set_xalign(GTK_LABEL(name), 0);
    gtk_label_set_ellipsize(GTK_LABEL(name), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_max_width_chars(GTK_LABEL(name), 48);
    GtkWidget *what = gtk_label_new(wrong ? "Wrong password. Enter the password again:"
                                          : "The archive is encrypted. Enter its password:");
    gtk_label_set_xalign(GTK_LABEL(what), 0);
    GtkEntryBuffer *buffer = GTK_ENTRY_BUFFER(g_object_new(secure_buffer_get_type(), nullptr));
    GtkWidget *entry = gtk_entry_new_with_buffer(buffer);
    // The entry holds its own reference, so after this the buffer lives exactly as long as the
    // entry and is wiped when the dialog is destroyed.
    g_object_unref(buffer);
    gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
    gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PASSWORD);
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_entry_set_width_chars(GTK_ENTRY(entry), 32);
    GtkWidget *show = gtk_check_button_new_with_mnemonic("_Show password");
    g_signal_connect(show, "toggled", G_CALLBACK(OnShowToggled), entry);
    g_signal_connect(entry, "changed", G_CALLBACK(OnEntryChanged), d);
    // "changed" does not fire for an entry that starts empty, so OK is disabled by hand first.
    gtk_dialog_set_response_sensitive(GTK_DIALOG(d), GTK_RESPONSE_OK, FALSE);
    for (GtkWidget *w : {name, what, entry, show})
        gtk_box_pack_start(GTK_BOX(box), w, FALSE, FALSE, 0);
    gtk_widget_show_all(d);
    gtk_widget_grab_focus(entry);
    int given = 0;
    if (gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_OK && size > 0) {
        gsize n = 0;
        const gchar *text = SecureGetText(buffer, &n);
        // n must leave room for the NUL: a size of 16 takes up to 15 bytes. A longer password
        // returns 0, as a cancel does, rather than being cut short.
        if (n > 0 && n < size) {
            memcpy(out, text, n);
            out[n] = '\0';
            given = 1;
        }
    }
    // Only now, as `text` points into the buffer that goes with the entry.
    gtk_widget_destroy(d);
    Pump();
    return given;
}
