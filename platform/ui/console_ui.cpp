// The console form, used when no display can be opened: message boxes are lines
// on the error stream and the picker is a prompt answered on the input stream.
#include "text_codec.h"
#include "ui.h"

#include <istream>
#include <optional>
#include <ostream>
#include <sstream>

namespace brenvik {
namespace {

using ui::FromLocale;
using ui::ToLocale;

// Only ASCII letters are folded: every caption's letters are ASCII, and folding
// must not depend on the locale.
std::wstring FoldCase(std::wstring text) {
    for (wchar_t &c : text)
        if (c >= L'A' && c <= L'Z')
            c = c - L'A' + L'a';
    return text;
}

std::wstring Trim(const std::wstring &text) {
    size_t first = text.find_first_not_of(L" \t\r\n\u3000");
    if (first == std::wstring::npos)
        return {};
    size_t last = text.find_last_not_of(L" \t\r\n\u3000");
    return text.substr(first, last - first + 1);
}

// The button a typed answer names, by index or by caption; nullopt when none does.
std::optional<size_t> FindButton(const PickerWindow &window, const std::wstring &answer) {
    if (!answer.empty() && answer.size() <= 3 &&
        answer.find_first_not_of(L"0123456789") == std::wstring::npos) {
        size_t index = std::stoul(answer);
        if (index < window.buttons.size())
            return index;
        return std::nullopt;
    }
    std::wstring folded = FoldCase(answer);
    for (size_t i = 0; i < window.buttons.size(); ++i)
        if (FoldCase(window.buttons[i].caption) == folded)
            return i;
    return std::nullopt;
}

class ConsoleUi : public Ui {
public:
    ConsoleUi(std::istream &in, std::ostream &err) : in_(in), err_(err) {}

    void MessageBox(const std::wstring &text, const std::wstring &title, BoxKind) override {
        err_ << ToLocale(title) + ": " + ToLocale(text) + '\n' << std::flush;
    }

    int ShowPicker(const PickerWindow &window) override {
        // The list is written at once: the error stream is unbuffered, and a write per piece
        // is a good part of a small drop's run.
        std::ostringstream list;
        list << ToLocale(window.caption) << ":\n";
        bool any = false;
        for (size_t i = 0; i < window.buttons.size(); ++i) {
            if (!window.buttons[i].enabled)
                continue;
            list << "  " << (i < 10 ? " " : "") << i << "  " << ToLocale(window.buttons[i].caption)
                 << '\n';
            any = true;
        }
        if (!any) { // nothing could ever be chosen: same as closing the window
            err_ << list.str() << std::flush;
            return -1;
        }
        for (;;) {
            // A whole line, so that what follows on the stream starts a line of its own
            // even when the answer comes from a pipe and is not echoed.
            list << "Type a format's name or number (end of input cancels):\n";
            err_ << list.str() << std::flush;
            list.str(std::string());
            std::string line;
            if (!std::getline(in_, line))
                return -1;
            std::wstring answer = Trim(FromLocale(line));
            std::optional<size_t> index = FindButton(window, answer);
            if (!index) {
                err_ << '"' << ToLocale(answer) << "\" is not in the list.\n";
            } else if (!window.buttons[*index].enabled) {
                err_ << '"' << ToLocale(window.buttons[*index].caption)
                     << "\" is not available: what it needs is not installed.\n";
            } else {
                return static_cast<int>(*index);
            }
        }
    }

private:
    std::istream &in_;
    std::ostream &err_;
};

} // namespace

std::unique_ptr<Ui> MakeConsoleUi(std::istream &in, std::ostream &err) {
    return std::make_unique<ConsoleUi>(in, err);
}

} // namespace brenvik
