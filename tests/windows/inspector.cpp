// The window tests' hands and eyes under Wine, where no accessibility bus reaches:
// from a process of its own it finds a top-level window by title, lists its
// controls, clicks, types, presses keys and reads list rows. It reads one command a
// line on stdin and answers each with one JSON line on stdout:
//   find TITLE-PREFIX MS      the first visible window whose title starts so
//   windows                   every top-level window (title, class, visible)
//   controls HWND             every control below the window, in tab order
//   click HWND ID             BM_CLICK on the window's control ID (posted)
//   command HWND ID           WM_COMMAND ID posted to the window
//   settext HWND ID TEXT      WM_SETTEXT on control ID (ID 0: the window itself)
//   select HWND ID INDEX      a drop-down list's or a tab's selection, told to its owner
//   key HWND VK               a key pressed and released in the window
//   close HWND / minimise HWND / restore HWND
//   rows HWND ID              a report list's rows, each a list of its column texts
//   items HWND ID             a drop-down list's items
//   tips HWND                 the tooltips of the window's process: control and text
//   message HWND NAME         the registered message NAME sent to the window (answered when taken)
// Handles are decimal numbers. Every wait is bounded by the caller's MS.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

std::wstring wide(const std::string& s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string json(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string handle(HWND h) { return std::to_string(reinterpret_cast<uintptr_t>(h)); }
HWND toHandle(const std::string& s) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(std::strtoull(s.c_str(), nullptr, 10))); }

// A window of a program that hangs must not hang the inspector.
std::wstring textOf(HWND h) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(h, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length)) return {};
    std::wstring buf(length + 1, L'\0');
    DWORD_PTR got = 0;
    if (!SendMessageTimeoutW(h, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(buf.data()), SMTO_ABORTIFHUNG, 2000,
                             &got))
        return {};
    buf.resize(got);
    return buf;
}

std::wstring classOf(HWND h) {
    wchar_t name[256] = {};
    GetClassNameW(h, name, 256);
    return name;
}

// Where the window is on the screen: what a click from outside aims at.
std::string rectOf(HWND h) {
    RECT r{};
    GetWindowRect(h, &r);
    return "[" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom) + "]";
}

std::string fail(const std::string& why) { return "{\"error\":" + json(why) + "}"; }

struct Found {
    std::wstring prefix;
    HWND hwnd = nullptr;
};

std::string find(const std::string& prefix, DWORD ms) {
    Found f{wide(prefix)};
    DWORD start = GetTickCount();
    for (;;) {
        EnumWindows([](HWND h, LPARAM p) -> BOOL {
            auto* f = reinterpret_cast<Found*>(p);
            if (!IsWindowVisible(h)) return TRUE;
            if (textOf(h).rfind(f->prefix, 0) != 0) return TRUE;
            f->hwnd = h;
            return FALSE;
        }, reinterpret_cast<LPARAM>(&f));
        if (f.hwnd) return "{\"hwnd\":" + handle(f.hwnd) + ",\"title\":" + json(utf8(textOf(f.hwnd))) + "}";
        if (GetTickCount() - start >= ms) return fail("no window titled " + prefix);
        Sleep(50);
    }
}

std::string windows() {
    std::vector<HWND> all;
    EnumWindows([](HWND h, LPARAM p) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
        return TRUE;
    }, reinterpret_cast<LPARAM>(&all));
    std::string out = "{\"windows\":[";
    for (size_t i = 0; i < all.size(); ++i) {
        DWORD pid = 0;
        GetWindowThreadProcessId(all[i], &pid);
        out += std::string(i ? "," : "") + "{\"hwnd\":" + handle(all[i]) + ",\"title\":" + json(utf8(textOf(all[i]))) +
               ",\"class\":" + json(utf8(classOf(all[i]))) + ",\"visible\":" +
               (IsWindowVisible(all[i]) ? "true" : "false") + ",\"pid\":" + std::to_string(pid) +
               ",\"rect\":" + rectOf(all[i]) + "}";
    }
    return out + "]}";
}

std::string controls(HWND top) {
    if (!IsWindow(top)) return fail("no such window");
    std::vector<HWND> all;
    EnumChildWindows(top, [](HWND h, LPARAM p) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
        return TRUE;
    }, reinterpret_cast<LPARAM>(&all));
    std::string out = "{\"controls\":[";
    for (size_t i = 0; i < all.size(); ++i) {
        HWND h = all[i];
        std::wstring cls = classOf(h);
        LONG style = GetWindowLongW(h, GWL_STYLE);
        std::string checked = "null";
        if (_wcsicmp(cls.c_str(), L"Button") == 0) {
            DWORD_PTR state = 0;
            SendMessageTimeoutW(h, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 2000, &state);
            checked = state == BST_CHECKED ? "true" : "false";
        }
        out += std::string(i ? "," : "") + "{\"hwnd\":" + handle(h) + ",\"parent\":" + handle(GetParent(h)) +
               ",\"class\":" + json(utf8(cls)) + ",\"id\":" + std::to_string(GetDlgCtrlID(h)) +
               ",\"text\":" + json(utf8(textOf(h))) + ",\"enabled\":" + (IsWindowEnabled(h) ? "true" : "false") +
               ",\"visible\":" + (IsWindowVisible(h) ? "true" : "false") + ",\"checked\":" + checked +
               ",\"style\":" + std::to_string(static_cast<unsigned long>(style)) + ",\"rect\":" + rectOf(h) + "}";
    }
    return out + "]}";
}

HWND control(HWND top, int id) {
    if (id == 0) return top;
    HWND direct = GetDlgItem(top, id);
    if (direct) return direct;
    // A property sheet's page control is a grandchild: the first visible one wins.
    struct Search {
        int id;
        HWND found;
    } s{id, nullptr};
    EnumChildWindows(top, [](HWND h, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        if (GetDlgCtrlID(h) != s->id || !IsWindowVisible(h)) return TRUE;
        s->found = h;
        return FALSE;
    }, reinterpret_cast<LPARAM>(&s));
    return s.found;
}

// A list's texts live in the other process: the buffer the list writes into is
// allocated there and read back from there.
class RemoteBuffer {
public:
    RemoteBuffer(HWND owner, size_t bytes) : bytes_(bytes) {
        DWORD pid = 0;
        GetWindowThreadProcessId(owner, &pid);
        process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
        if (process_) at_ = VirtualAllocEx(process_, nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    }
    ~RemoteBuffer() {
        if (at_) VirtualFreeEx(process_, at_, 0, MEM_RELEASE);
        if (process_) CloseHandle(process_);
    }
    RemoteBuffer(const RemoteBuffer&) = delete;
    RemoteBuffer& operator=(const RemoteBuffer&) = delete;
    bool ok() const { return at_ != nullptr; }
    char* at() const { return static_cast<char*>(at_); }
    bool write(size_t offset, const void* data, size_t n) {
        return offset + n <= bytes_ && WriteProcessMemory(process_, at() + offset, data, n, nullptr);
    }
    bool read(size_t offset, void* data, size_t n) {
        return offset + n <= bytes_ && ReadProcessMemory(process_, at() + offset, data, n, nullptr);
    }

private:
    size_t bytes_;
    HANDLE process_ = nullptr;
    void* at_ = nullptr;
};

std::string rows(HWND list) {
    if (!list) return fail("no such list");
    DWORD_PTR count = 0, header = 0, columns = 0;
    SendMessageTimeoutW(list, LVM_GETITEMCOUNT, 0, 0, SMTO_ABORTIFHUNG, 2000, &count);
    SendMessageTimeoutW(list, LVM_GETHEADER, 0, 0, SMTO_ABORTIFHUNG, 2000, &header);
    if (header) SendMessageTimeoutW(reinterpret_cast<HWND>(header), HDM_GETITEMCOUNT, 0, 0, SMTO_ABORTIFHUNG, 2000, &columns);
    if (columns == 0) columns = 1;
    constexpr size_t chars = 1024;
    RemoteBuffer remote(list, sizeof(LVITEMW) + chars * sizeof(wchar_t));
    if (!remote.ok()) return fail("cannot reach the list's process");
    std::string out = "{\"rows\":[";
    for (size_t row = 0; row < count; ++row) {
        out += row ? ",[" : "[";
        for (size_t col = 0; col < columns; ++col) {
            LVITEMW item{};
            item.iSubItem = static_cast<int>(col);
            item.pszText = reinterpret_cast<wchar_t*>(remote.at() + sizeof(LVITEMW));
            item.cchTextMax = chars;
            wchar_t text[chars] = {};
            DWORD_PTR got = 0;
            if (remote.write(0, &item, sizeof item) &&
                SendMessageTimeoutW(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(remote.at()), SMTO_ABORTIFHUNG,
                                    2000, &got))
                remote.read(sizeof(LVITEMW), text, (chars - 1) * sizeof(wchar_t));
            out += std::string(col ? "," : "") + json(utf8(text));
        }
        out += "]";
    }
    return out + "]}";
}

std::string items(HWND box) {
    if (!box) return fail("no such list");
    DWORD_PTR count = 0, selected = 0;
    SendMessageTimeoutW(box, CB_GETCOUNT, 0, 0, SMTO_ABORTIFHUNG, 2000, &count);
    SendMessageTimeoutW(box, CB_GETCURSEL, 0, 0, SMTO_ABORTIFHUNG, 2000, &selected);
    std::string out = "{\"selected\":" + std::to_string(static_cast<long long>(static_cast<LRESULT>(selected))) + ",\"items\":[";
    for (size_t i = 0; i < count; ++i) {
        DWORD_PTR length = 0;
        SendMessageTimeoutW(box, CB_GETLBTEXTLEN, i, 0, SMTO_ABORTIFHUNG, 2000, &length);
        std::wstring text(length + 1, L'\0');
        DWORD_PTR got = 0;
        SendMessageTimeoutW(box, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG, 2000, &got);
        text.resize(got == static_cast<DWORD_PTR>(CB_ERR) ? 0 : got);
        out += std::string(i ? "," : "") + json(utf8(text));
    }
    return out + "]}";
}

// Each tool of every tooltip window of the window's process, read through a buffer in
// that process.
std::string tips(HWND top) {
    DWORD pid = 0;
    GetWindowThreadProcessId(top, &pid);
    struct Search {
        DWORD pid;
        std::vector<HWND> found;
    } search{pid, {}};
    EnumWindows([](HWND h, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        DWORD owner = 0;
        GetWindowThreadProcessId(h, &owner);
        if (owner == s->pid && _wcsicmp(classOf(h).c_str(), TOOLTIPS_CLASSW) == 0) s->found.push_back(h);
        return TRUE;
    }, reinterpret_cast<LPARAM>(&search));
    constexpr size_t chars = 1024;
    RemoteBuffer remote(top, sizeof(TTTOOLINFOW) + chars * sizeof(wchar_t));
    if (!remote.ok()) return fail("cannot reach the window's process");
    std::string out = "{\"tips\":[";
    bool first = true;
    for (HWND tip : search.found) {
        DWORD_PTR count = 0;
        SendMessageTimeoutW(tip, TTM_GETTOOLCOUNT, 0, 0, SMTO_ABORTIFHUNG, 2000, &count);
        for (size_t i = 0; i < count; ++i) {
            TTTOOLINFOW ti{};
            ti.cbSize = sizeof ti;
            DWORD_PTR got = 0;
            if (!remote.write(0, &ti, sizeof ti) ||
                !SendMessageTimeoutW(tip, TTM_ENUMTOOLSW, i, reinterpret_cast<LPARAM>(remote.at()), SMTO_ABORTIFHUNG,
                                     2000, &got) ||
                !got || !remote.read(0, &ti, sizeof ti))
                continue;
            ti.lpszText = reinterpret_cast<wchar_t*>(remote.at() + sizeof(TTTOOLINFOW));
            wchar_t text[chars] = {};
            if (remote.write(0, &ti, sizeof ti) && remote.write(sizeof(TTTOOLINFOW), text, sizeof text) &&
                SendMessageTimeoutW(tip, TTM_GETTEXTW, chars, reinterpret_cast<LPARAM>(remote.at()), SMTO_ABORTIFHUNG,
                                    2000, &got))
                remote.read(sizeof(TTTOOLINFOW), text, (chars - 1) * sizeof(wchar_t));
            HWND control = (ti.uFlags & TTF_IDISHWND) ? reinterpret_cast<HWND>(ti.uId) : nullptr;
            out += std::string(first ? "" : ",") + "{\"control\":" + handle(control) + ",\"id\":" +
                   std::to_string(control ? GetDlgCtrlID(control) : 0) + ",\"text\":" + json(utf8(text)) + "}";
            first = false;
        }
    }
    return out + "]}";
}

std::string answer(const std::string& line) {
    std::istringstream in(line);
    std::string verb, a, b;
    in >> verb;
    if (verb == "find") {
        in >> std::ws;
        std::string rest;
        std::getline(in, rest);
        size_t space = rest.rfind(' ');
        if (space == std::string::npos) return fail("find TITLE MS");
        return find(rest.substr(0, space), static_cast<DWORD>(std::strtoul(rest.c_str() + space + 1, nullptr, 10)));
    }
    if (verb == "windows") return windows();
    in >> a;
    HWND top = toHandle(a);
    if (verb == "controls") return controls(top);
    if (verb == "tips") return tips(top);
    if (!IsWindow(top)) return fail("no such window");
    if (verb == "close") return PostMessageW(top, WM_CLOSE, 0, 0) ? "{\"ok\":true}" : fail("not posted");
    if (verb == "minimise")
        return PostMessageW(top, WM_SYSCOMMAND, SC_MINIMIZE, 0) ? "{\"ok\":true}" : fail("not posted");
    if (verb == "restore") return PostMessageW(top, WM_SYSCOMMAND, SC_RESTORE, 0) ? "{\"ok\":true}" : fail("not posted");
    in >> b;
    if (verb == "message") {
        UINT registered = RegisterWindowMessageW(wide(b).c_str());
        DWORD_PTR r = 0;
        return registered && SendMessageTimeoutW(top, registered, 0, 0, SMTO_ABORTIFHUNG, 5000, &r)
                   ? "{\"ok\":true}"
                   : fail("not taken");
    }
    int id = std::atoi(b.c_str());
    if (verb == "key") {
        // Into the window's own queue, where its loop's dialog handling sees it.
        UINT scan = MapVirtualKeyW(static_cast<UINT>(id), MAPVK_VK_TO_VSC);
        bool ok = PostMessageW(top, WM_KEYDOWN, static_cast<WPARAM>(id), 1 | (scan << 16)) &&
                  PostMessageW(top, WM_KEYUP, static_cast<WPARAM>(id), 1 | (scan << 16) | (3u << 30));
        return ok ? "{\"ok\":true}" : fail("not posted");
    }
    if (verb == "command")
        return PostMessageW(top, WM_COMMAND, MAKEWPARAM(id, 0), 0) ? "{\"ok\":true}" : fail("not posted");
    HWND c = control(top, id);
    if (!c) return fail("no control " + b);
    if (verb == "click") return PostMessageW(c, BM_CLICK, 0, 0) ? "{\"ok\":true}" : fail("not posted");
    if (verb == "rows") return rows(c);
    if (verb == "items") return items(c);
    if (verb == "settext") {
        in >> std::ws;
        std::string text;
        std::getline(in, text);
        std::wstring w = wide(text);
        DWORD_PTR r = 0;
        bool ok = SendMessageTimeoutW(c, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(w.c_str()), SMTO_ABORTIFHUNG, 2000, &r);
        // The owner hears of it as of a user's typing.
        if (ok && c != top)
            PostMessageW(GetParent(c), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(c), EN_CHANGE), reinterpret_cast<LPARAM>(c));
        return ok ? "{\"ok\":true}" : fail("not set");
    }
    if (verb == "select") {
        std::string index;
        in >> index;
        int i = std::atoi(index.c_str());
        DWORD_PTR r = 0;
        if (_wcsicmp(classOf(c).c_str(), WC_TABCONTROLW) == 0) {
            // A property sheet changes its page on its own message.
            HWND sheet = GetParent(c);
            return PostMessageW(sheet, PSM_SETCURSEL, static_cast<WPARAM>(i), 0) ? "{\"ok\":true}" : fail("not posted");
        }
        SendMessageTimeoutW(c, CB_SETCURSEL, static_cast<WPARAM>(i), 0, SMTO_ABORTIFHUNG, 2000, &r);
        PostMessageW(GetParent(c), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(c), CBN_SELCHANGE), reinterpret_cast<LPARAM>(c));
        return "{\"ok\":true}";
    }
    return fail("unknown command " + verb);
}

}  // namespace

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        std::cout << answer(line) << std::endl;
    }
    return 0;
}
