// The C calling form of brenvik-progress.so, the kit's GTK window module. The kit loads it with
// dlopen only when a display is named, so console runs never load GTK.
#pragma once
#include <stddef.h>
#include <stdint.h>

extern "C" {

// 1 when a display could be opened (gtk_init_check), else 0.
typedef int (*BrenvikViewInit)(void);
// A new progress window titled with the library's name, or null.
typedef void *(*BrenvikViewOpen)(const char *library, const char *archive);
// Shows the member at hand, the bytes as text (the kit's ProgressBytesText) and the fraction
// done (0 to 1; negative while the total is unknown), and handles the window's pending events.
// Returns 1 once Cancel was clicked or the window closed.
typedef int (*BrenvikViewUpdate)(void *view, const char *member, const char *bytes,
                                 double fraction);
// Shows another archive name (a creation learns its ending after the window opened).
typedef void (*BrenvikViewRename)(void *view, const char *archive);
typedef void (*BrenvikViewClose)(void *view);
// A window saying why a job failed, titled with the archive's name (the library's when it is
// empty); returns when OK is clicked or the window is closed.
typedef void (*BrenvikViewReason)(const char *library, const char *archive, const char *text);
// A modal window asking for the password of `archive` (`wrong`: the last one was wrong): a
// hidden entry with a toggle to show it, OK and Cancel. Returns 1 with the password in `out`
// (NUL-terminated, at most size - 1 bytes), 0 when cancelled or closed. The entry keeps the
// text in locked memory and wipes it.
typedef int (*BrenvikViewPassword)(const char *archive, int wrong, char *out, size_t size);
}
