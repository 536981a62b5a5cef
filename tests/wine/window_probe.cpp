// Test tool run under Wine beside a player: describes the top-level window with a given caption.
// xdotool sees only the box's X window and title; the text, buttons, icon and styles are Win32
// child windows and window styles, which only a program inside the same Windows session can read.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

struct Found {
    const char* caption;
    HWND windows[8];
    int count;
};

BOOL CALLBACK collectTopLevel(HWND window, LPARAM raw)
{
    auto* found = reinterpret_cast<Found*>(raw);
    char caption[512];
    if (GetWindowTextA(window, caption, sizeof caption) > 0 && std::strcmp(caption, found->caption) == 0 &&
        IsWindowVisible(window) && found->count < 8)
        found->windows[found->count++] = window;
    return TRUE;
}

// 32 x 32 pixels of a DIB, filled by a drawing step.
template <typename Draw>
bool pixelsOf(uint32_t* pixels, Draw draw)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 32;
    info.bmiHeader.biHeight = -32;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool drawn = false;
    if (bitmap != nullptr) {
        HGDIOBJ old = SelectObject(dc, bitmap);
        drawn = draw(dc, screen, static_cast<uint32_t*>(bits));
        GdiFlush();
        for (int i = 0; i < 32 * 32; ++i)
            pixels[i] = static_cast<uint32_t*>(bits)[i] & 0xffffff;
        SelectObject(dc, old);
        DeleteObject(bitmap);
    }
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return drawn;
}

// Which of the system's standard icons the static control shows. Icon handles belong to the
// player's process, so the icon is recognised by its picture on the screen: each standard icon is
// drawn here on the same background and compared pixel for pixel.
const char* iconName(HWND control)
{
    RECT rect;
    if (!GetWindowRect(control, &rect) || rect.right - rect.left != 32 || rect.bottom - rect.top != 32)
        return "unknown size";
    static uint32_t shown[32 * 32];
    static uint32_t candidate[32 * 32];
    pixelsOf(shown, [&](HDC dc, HDC screen, uint32_t*) {
        return BitBlt(dc, 0, 0, 32, 32, screen, rect.left, rect.top, SRCCOPY) != 0;
    });
    struct Known {
        LPCSTR id;
        const char* name;
    };
    const Known known[] = {
        {IDI_QUESTION, "question"},
        {IDI_HAND, "error"},
        {IDI_EXCLAMATION, "warning"},
        {IDI_ASTERISK, "information"},
        {IDI_APPLICATION, "application"},
    };
    for (const Known& k : known) {
        const bool drawn = pixelsOf(candidate, [&](HDC dc, HDC, uint32_t* bits) {
            // The icon's corner is transparent, so the shown corner pixel is the box's background.
            for (int i = 0; i < 32 * 32; ++i)
                bits[i] = shown[0];
            return DrawIconEx(dc, 0, 0, LoadIconA(nullptr, k.id), 32, 32, 0, nullptr, DI_NORMAL) != 0;
        });
        if (drawn && std::memcmp(shown, candidate, sizeof shown) == 0)
            return k.name;
    }
    return "other";
}

BOOL CALLBACK describeChild(HWND child, LPARAM)
{
    char className[64];
    char text[512];
    GetClassNameA(child, className, sizeof className);
    GetWindowTextA(child, text, sizeof text);
    if (!IsWindowVisible(child))
        return TRUE;
    const LONG style = GetWindowLongA(child, GWL_STYLE);
    if (lstrcmpiA(className, "Button") == 0) {
        std::printf("button %s\n", text);
    } else if (lstrcmpiA(className, "Static") == 0) {
        if ((style & SS_TYPEMASK) == SS_ICON)
            std::printf("icon %s\n", iconName(child));
        else if (text[0] != '\0')
            std::printf("text %s\n", text);
    }
    return TRUE;
}

// Runs a program and prints its exit code as Windows records it: the code the program gave
// ExitProcess, whatever becomes of Wine's host process while it tears the program down.
int runProgram(const char* path)
{
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    char commandLine[MAX_PATH + 2];
    if (std::strlen(path) >= MAX_PATH)
        return 2;
    std::strcpy(commandLine, path);
    if (!CreateProcessA(path, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        std::printf("start failed %lu\n", GetLastError());
        return 2;
    }
    std::printf("started %lu\n", process.dwProcessId);
    std::fflush(stdout);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    std::printf("exit %lu\n", code);
    std::fflush(stdout);
    return 0;
}

int describeWindow(const char* caption)
{
    Found found{caption, {}, 0};
    EnumWindows(collectTopLevel, reinterpret_cast<LPARAM>(&found));
    std::printf("windows %d\n", found.count);
    if (found.count != 1)
        return found.count == 0 ? 1 : 2;
    HWND box = found.windows[0];
    char className[64];
    GetClassNameA(box, className, sizeof className);
    std::printf("class %s\n", className);
    std::printf("owner %s\n", GetWindow(box, GW_OWNER) == nullptr ? "none" : "some");
    std::printf("topmost %d\n", (GetWindowLongA(box, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0 ? 1 : 0);
    EnumChildWindows(box, describeChild, 0);
    std::fflush(stdout);
    return 0;
}

}

// Usage: window_probe CAPTION prints one line per fact of the visible top-level window with that
// caption and exits 0, or exits 1 when there is none and 2 when there are several.
// window_probe --run PROGRAM runs the program and prints "exit CODE" when it has ended.
int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--run") == 0)
        return runProgram(argv[2]);
    if (argc == 2)
        return describeWindow(argv[1]);
    std::fputs("usage: window_probe CAPTION | window_probe --run PROGRAM\n", stderr);
    return 2;
}
