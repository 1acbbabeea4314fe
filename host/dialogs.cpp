// The modal dialogs and message boxes the plug-in opens, answered as a user
// would: a thread timer of the window thread finds each new one inside its
// modal loop and runs the action a test queued for it.
#include "host/host_state.h"

#include <algorithm>
#include <cstdio>

namespace standin {

namespace {

// name is zeroed, so a failed call gives an empty string; longer class names are cut at 63
// characters.
std::string ClassOf(HWND hwnd) {
    char name[64] = {};
    GetClassNameA(hwnd, name, sizeof name);
    return name;
}

// Marks a dialog once handled, so a later timer run skips it even while it is still on screen.
constexpr char kHandledProperty[] = "StandinHostHandled";

// Window enumeration callbacks are stdcall on 32-bit Windows, which a lambda
// cannot be converted to: named functions instead.
BOOL CALLBACK CollectWindow(HWND hwnd, LPARAM list) {
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(hwnd);
    return TRUE;
}

// EnumThreadWindows visits top-level windows only. This keeps visible, unmarked ones of the
// standard dialog class, which message boxes use too.
BOOL CALLBACK CollectNewDialog(HWND hwnd, LPARAM list) {
    if (ClassOf(hwnd) == "#32770" && IsWindowVisible(hwnd) && !GetPropA(hwnd, kHandledProperty))
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(hwnd);
    return TRUE;
}

std::vector<HWND> Children(HWND parent) {
    std::vector<HWND> children;
    EnumChildWindows(parent, CollectWindow, reinterpret_cast<LPARAM>(&children));
    return children;
}


// The mark comes first, so a nested timer run cannot take the same dialog. A standing answer whose
// text occurs in the dialog's text wins and leaves the queue alone. Otherwise the oldest queued
// action runs. With neither, the dialog counts as unexpected, is reported and is pressed Cancel,
// else OK, else closed.
void HandleDialog(State& s, HWND dialog) {
    SetPropA(dialog, kHandledProperty, reinterpret_cast<HANDLE>(1));
    Dialog d(dialog);
    DialogRecord record;
    record.title = d.Title();
    record.text = d.Text();
    for (HWND child : Children(dialog))
        record.items.push_back({GetDlgCtrlID(child), ClassOf(child), WindowText(child)});
    DialogAction action;
    // Standing answers are tried in the order they were added; the first that matches is used.
    for (const auto& [text, button] : s.standingAnswers) {
        if (record.text.find(text) == std::string::npos) continue;
        record.expected = true;
        s.dialogs.push_back(record);
        d.Press(button);
        return;
    }
    if (!s.dialogActions.empty()) {
        action = std::move(s.dialogActions.front());
        s.dialogActions.pop_front();
        record.expected = true;
    }
    s.dialogs.push_back(record);
    if (action) {
        action(d);
        return;
    }
    std::printf("stand-in host: unexpected dialog \"%s\" (%s); cancelling it\n", Utf8FromAnsi(record.title).c_str(),
                Utf8FromAnsi(record.text).c_str());
    std::fflush(stdout);
    if (GetDlgItem(dialog, IDCANCEL)) d.Press(IDCANCEL);
    else if (GetDlgItem(dialog, IDOK)) d.Press(IDOK);
    else PostMessageA(dialog, WM_CLOSE, 0, 0);
}

}  // namespace

// While one run handles dialogs, another run dispatched inside an action's modal loop returns at
// once.
void CALLBACK DialogTimerProc(HWND, UINT, UINT_PTR timer, DWORD) {
    State* s = HostOfDialogTimer(timer);
    if (!s || s->inDialogTimer) return;
    s->inDialogTimer = true;
    std::vector<HWND> found;
    EnumThreadWindows(GetCurrentThreadId(), CollectNewDialog, reinterpret_cast<LPARAM>(&found));
    for (HWND dialog : found) HandleDialog(*s, dialog);
    s->inDialogTimer = false;
}

std::string Dialog::Title() const { return WindowText(hwnd_); }

// EnumChildWindows also visits grandchildren, hence the parent check. Non-empty texts of Static
// controls, matched without regard to case, are joined with '\n'.
std::string Dialog::Text() const {
    std::string text;
    for (HWND child : Children(hwnd_)) {
        if (GetParent(child) != hwnd_ || lstrcmpiA(ClassOf(child).c_str(), "Static") != 0) continue;
        const std::string part = WindowText(child);
        if (part.empty()) continue;
        if (!text.empty()) text += '\n';
        text += part;
    }
    return text;
}

std::string Dialog::ItemText(int id) const {
    HWND item = GetDlgItem(hwnd_, id);
    return item ? WindowText(item) : std::string();
}

bool Dialog::SetItemText(int id, const std::string& text) { return SetDlgItemTextA(hwnd_, id, text.c_str()) != 0; }

// Posts the click and returns before the dialog handles it; lParam is null when the dialog has no
// such item.
void Dialog::Press(int id) {
    PostMessageA(hwnd_, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(hwnd_, id)));
}

void StandinHost::OnDialog(DialogAction action) { state_->dialogActions.push_back(std::move(action)); }
void StandinHost::AnswerEvery(const std::string& text, int button) {
    state_->standingAnswers.emplace_back(text, button);
}
void StandinHost::LeaveDialogsToTheUser() { state_->automateDialogs = false; }
std::vector<DialogRecord> StandinHost::Dialogs() const { return state_->dialogs; }
int StandinHost::PendingDialogActions() const { return static_cast<int>(state_->dialogActions.size()); }

// Counts the dialogs that neither a standing answer nor a queued action took.
int StandinHost::UnexpectedDialogs() const {
    return static_cast<int>(std::count_if(state_->dialogs.begin(), state_->dialogs.end(),
                                          [](const DialogRecord& d) { return !d.expected; }));
}

}  // namespace standin
