// viewer_probe: starts a program that shows one file in a window on the X
// display and measures it from outside, as a person would see it:
//   - the time from the start of the process until the middle of its view
//     shows the file's picture (a known colour, read from the screen);
//   - while the file plays (videos): CPU per second (all threads, from the
//     scheduler's exact account) and, when the program writes frame
//     counters (PANOVIEW_FRAME_STATS), frames drawn, pictures shown and
//     pictures dropped per second;
//   - idle (nothing moving; a video paused by a click on its play button):
//     the same figures.
// One line of key=value pairs goes to stdout; a missing figure is "-".
//
// Usage: viewer_probe --expect R,G,B [options] -- PROGRAM [ARGS...]
//   --tolerance N     per-channel tolerance of the colour (default 48)
//   --timeout S       give up waiting for the picture after S seconds (30)
//   --stats FILE      counters file the program writes (also passed to it
//                     in PANOVIEW_FRAME_STATS)
//   --view WxH        after the first picture, resize the window so that its
//                     view gets this size (the window may keep its own ratio)
//   --play S          measure S seconds while the file plays (0: no)
//   --pause-button    click the play/pause button before the idle figures
//   --settle S        wait before each measurement (default 1.5)
//   --idle S          measure S seconds idle (default 5; 0: no)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <dirent.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

double now_s() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void sleep_s(double s) {
    if (s <= 0) return;
    timespec ts{time_t(s), long((s - double(time_t(s))) * 1e9)};
    nanosleep(&ts, nullptr);
}

struct Options {
    int expect[3] = {-1, -1, -1};
    int tolerance = 48;
    double timeout = 30.0;
    std::string stats;
    int viewWidth = 0, viewHeight = 0;
    double play = 0.0;
    bool pauseButton = false;
    double settle = 1.5;
    double idle = 5.0;
    std::vector<std::string> command;
};

bool parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--") {
            for (++i; i < argc; ++i) o->command.push_back(argv[i]);
            break;
        } else if (a == "--expect") {
            if (std::sscanf(value().c_str(), "%d,%d,%d", &o->expect[0], &o->expect[1], &o->expect[2]) != 3) return false;
        } else if (a == "--tolerance") {
            o->tolerance = std::atoi(value().c_str());
        } else if (a == "--timeout") {
            o->timeout = std::atof(value().c_str());
        } else if (a == "--stats") {
            o->stats = value();
        } else if (a == "--view") {
            if (std::sscanf(value().c_str(), "%dx%d", &o->viewWidth, &o->viewHeight) != 2) return false;
        } else if (a == "--play") {
            o->play = std::atof(value().c_str());
        } else if (a == "--pause-button") {
            o->pauseButton = true;
        } else if (a == "--settle") {
            o->settle = std::atof(value().c_str());
        } else if (a == "--idle") {
            o->idle = std::atof(value().c_str());
        } else {
            return false;
        }
    }
    return o->expect[0] >= 0 && !o->command.empty();
}

// Time on a processor of each thread of a process, nanoseconds, from the
// scheduler's own account (/proc/PID/task/TID/schedstat). It is exact, where
// the tick-sampled utime and stime of /proc/PID/stat charge a whole tick to
// a thread that a timer wakes just as the tick samples it.
std::map<std::string, double> thread_times(pid_t pid) {
    std::map<std::string, double> times;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir) return times;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(tasks + "/" + e->d_name + "/schedstat");
        double ns = 0;
        if (in >> ns) times[e->d_name] = ns;
    }
    closedir(dir);
    return times;
}

// CPU seconds between two accounts: the threads alive at the end (a thread
// that ended in between did nothing worth counting while the program rests).
double cpu_between(const std::map<std::string, double>& before, const std::map<std::string, double>& after) {
    double ns = 0;
    for (const auto& [tid, t] : after) {
        const auto was = before.find(tid);
        ns += t - (was == before.end() ? 0.0 : was->second);
    }
    return ns * 1e-9;
}

// The counters the program writes: "key value" lines, among them "time"
// (CLOCK_MONOTONIC seconds of the sample).
std::map<std::string, double> read_stats(const std::string& path) {
    std::map<std::string, double> stats;
    if (path.empty()) return stats;
    std::ifstream in(path);
    std::string key;
    double value;
    while (in >> key >> value) stats[key] = value;
    return stats;
}

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;   // root coordinates
    long area() const { return long(width) * height; }
};

class XScreen {
public:
    XScreen() : display_(XOpenDisplay(nullptr)) {}
    ~XScreen() {
        if (display_) XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }

    // The largest viewable top-level window of the process.
    Window windowOf(pid_t pid) {
        Window best = 0;
        long bestArea = 0;
        for (Window w : children(DefaultRootWindow(display_))) {
            if (pidOf(w) != pid) continue;
            const Rect r = rectOf(w);
            if (viewable(w) && r.area() > bestArea) {
                best = w;
                bestArea = r.area();
            }
        }
        return best;
    }

    // The view: the largest viewable descendant window (a GL view is a
    // window of its own), else the window itself.
    Rect viewOf(Window top) {
        Rect best = rectOf(top);
        long bestArea = 0;
        std::vector<Window> stack = children(top);
        while (!stack.empty()) {
            Window w = stack.back();
            stack.pop_back();
            if (!viewable(w)) continue;
            const Rect r = rectOf(w);
            if (r.area() > bestArea) {
                best = r;
                bestArea = r.area();
            }
            for (Window c : children(w)) stack.push_back(c);
        }
        return best;
    }

    // Whether `top` is the window a person sees at (x, y) of the screen
    // (no other window lies over it there).
    bool showsAt(Window top, int x, int y) {
        int rx = 0, ry = 0;
        Window child = 0;
        const Window root = DefaultRootWindow(display_);
        return XTranslateCoordinates(display_, root, root, x, y, &rx, &ry, &child) && child == top;
    }

    Rect rectOf(Window w) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(display_, w, &a)) return {};
        int x = 0, y = 0;
        Window child;
        if (!XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, &x, &y, &child)) return {};
        return {x, y, a.width, a.height};
    }

    // Mean colour of a 9 x 9 square of the screen around (x, y).
    bool colourAt(int x, int y, int rgb[3]) {
        const int half = 4, side = 2 * half + 1;
        XImage* image = XGetImage(display_, DefaultRootWindow(display_), x - half, y - half, side, side,
                                  AllPlanes, ZPixmap);
        if (!image) return false;
        long sum[3] = {0, 0, 0};
        for (int j = 0; j < side; ++j) {
            for (int i = 0; i < side; ++i) {
                const unsigned long p = XGetPixel(image, i, j);
                sum[0] += long((p & image->red_mask) >> shift(image->red_mask));
                sum[1] += long((p & image->green_mask) >> shift(image->green_mask));
                sum[2] += long((p & image->blue_mask) >> shift(image->blue_mask));
            }
        }
        XDestroyImage(image);
        for (int c = 0; c < 3; ++c) rgb[c] = int(sum[c] / (side * side));
        return true;
    }

    void resize(Window w, int width, int height) {
        XResizeWindow(display_, w, unsigned(width), unsigned(height));
        XSync(display_, False);
    }

    // A left click at (x, y) in the window's coordinates, sent to the window.
    void click(Window w, int x, int y) {
        const Rect r = rectOf(w);
        for (int type : {ButtonPress, ButtonRelease}) {
            XEvent e{};
            e.xbutton.type = type;
            e.xbutton.window = w;
            e.xbutton.root = DefaultRootWindow(display_);
            e.xbutton.x = x;
            e.xbutton.y = y;
            e.xbutton.x_root = r.x + x;
            e.xbutton.y_root = r.y + y;
            e.xbutton.button = Button1;
            e.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
            e.xbutton.same_screen = True;
            e.xbutton.time = CurrentTime;
            XSendEvent(display_, w, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &e);
            XSync(display_, False);
            sleep_s(0.05);
        }
    }

private:
    static int shift(unsigned long mask) {
        int s = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++s;
        }
        return s;
    }

    std::vector<Window> children(Window w) {
        Window root, parent, *list = nullptr;
        unsigned n = 0;
        std::vector<Window> out;
        if (XQueryTree(display_, w, &root, &parent, &list, &n) && list) {
            out.assign(list, list + n);
            XFree(list);
        }
        return out;
    }

    bool viewable(Window w) {
        XWindowAttributes a;
        return XGetWindowAttributes(display_, w, &a) && a.map_state == IsViewable;
    }

    long pidOf(Window w) {
        const Atom pidAtom = XInternAtom(display_, "_NET_WM_PID", True);
        if (pidAtom == None) return -1;
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        long pid = -1;
        if (XGetWindowProperty(display_, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                               &data) == Success && data) {
            if (count == 1 && format == 32) pid = long(*reinterpret_cast<unsigned long*>(data));
            XFree(data);
        }
        return pid;
    }

    Display* display_;
};

struct Figures {
    double cpuPercent = -1, drawnPerSecond = -1, shownPerSecond = -1, droppedPerSecond = -1;
};

// CPU and counters of the program over `seconds`.
Figures measure(pid_t pid, const std::string& stats, double seconds) {
    Figures f;
    const auto s0 = read_stats(stats);
    const auto c0 = thread_times(pid);
    const double t0 = now_s();
    sleep_s(seconds);
    const auto s1 = read_stats(stats);
    const auto c1 = thread_times(pid);
    const double t1 = now_s();
    if (!c1.empty()) f.cpuPercent = 100.0 * cpu_between(c0, c1) / (t1 - t0);
    if (s0.count("time") && s1.count("time") && s1.at("time") > s0.at("time")) {
        const double dt = s1.at("time") - s0.at("time");
        auto rate = [&](const char* key) {
            return s0.count(key) && s1.count(key) ? (s1.at(key) - s0.at(key)) / dt : -1.0;
        };
        f.drawnPerSecond = rate("frames_drawn");
        f.shownPerSecond = rate("pictures_shown");
        f.droppedPerSecond = rate("pictures_dropped");
    } else if (!stats.empty() && s0.count("frames_drawn") && s1.count("frames_drawn")) {
        // No new sample in the window: over the probe's own time.
        auto rate = [&](const char* key) {
            return s0.count(key) && s1.count(key) ? (s1.at(key) - s0.at(key)) / (t1 - t0) : -1.0;
        };
        f.drawnPerSecond = rate("frames_drawn");
        f.shownPerSecond = rate("pictures_shown");
        f.droppedPerSecond = rate("pictures_dropped");
    }
    return f;
}

// Windows come and go while they are looked at: errors about a window that
// is gone are not fatal.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

std::string figure(double v, const char* format = "%.2f") {
    if (v < 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, &o)) {
        std::fprintf(stderr, "usage: viewer_probe --expect R,G,B [--tolerance N] [--timeout S] [--stats FILE]\n"
                             "         [--view WxH] [--play S] [--pause-button] [--settle S] [--idle S]\n"
                             "         -- PROGRAM [ARGS...]\n");
        return 2;
    }
    XSetErrorHandler(ignore_x_error);
    XScreen screen;
    if (!screen.ok()) {
        std::fprintf(stderr, "viewer_probe: no X display\n");
        return 1;
    }
    if (!o.stats.empty()) {
        std::remove(o.stats.c_str());
        setenv("PANOVIEW_FRAME_STATS", o.stats.c_str(), 1);
    }

    const double start = now_s();
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (std::string& a : o.command) args.push_back(a.data());
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    if (pid < 0) return 1;

    // The first picture: the middle of the view shows the expected colour.
    double first = -1;
    Window top = 0;
    while (now_s() - start < o.timeout) {
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        if (!top) top = screen.windowOf(pid);
        if (top) {
            const Rect view = screen.viewOf(top);
            int rgb[3];
            const int cx = view.x + view.width / 2, cy = view.y + view.height / 2;
            if (view.area() > 0 && screen.showsAt(top, cx, cy) && screen.colourAt(cx, cy, rgb)) {
                bool match = true;
                for (int c = 0; c < 3; ++c) match = match && std::abs(rgb[c] - o.expect[c]) <= o.tolerance;
                if (match) {
                    first = now_s() - start;
                    break;
                }
            }
        }
        sleep_s(0.004);
    }

    Figures playing, idle;
    Rect view, window;
    if (first >= 0 && top) {
        if (o.viewWidth > 0) {
            // The window grows by what the view lacks; a window that keeps
            // its own ratio may end up with another size, which is reported.
            const Rect w = screen.rectOf(top);
            const Rect v = screen.viewOf(top);
            screen.resize(top, w.width + (o.viewWidth - v.width), w.height + (o.viewHeight - v.height));
        }
        if (o.play > 0) {
            sleep_s(o.settle);
            view = screen.viewOf(top);
            playing = measure(pid, o.stats, o.play);
        }
        if (o.pauseButton) {
            // The play/pause button: first in the bar under the view.
            const Rect w = screen.rectOf(top);
            const Rect v = screen.viewOf(top);
            screen.click(top, v.x - w.x + 24, v.y - w.y + v.height + 22);
        }
        if (o.idle > 0) {
            sleep_s(o.settle);
            view = screen.viewOf(top);
            idle = measure(pid, o.stats, o.idle);
        }
        window = screen.rectOf(top);
        if (view.area() == 0) view = screen.viewOf(top);
    }
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        if (i == 99) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        sleep_s(0.05);
    }

    std::printf("first_picture_s=%s window=%dx%d view=%dx%d play_cpu_pct=%s play_drawn_ps=%s play_shown_ps=%s"
                " play_dropped_ps=%s idle_cpu_pct=%s idle_drawn_ps=%s idle_shown_ps=%s\n",
                figure(first, "%.3f").c_str(), window.width, window.height, view.width, view.height,
                figure(playing.cpuPercent, "%.1f").c_str(), figure(playing.drawnPerSecond, "%.1f").c_str(),
                figure(playing.shownPerSecond, "%.1f").c_str(), figure(playing.droppedPerSecond, "%.1f").c_str(),
                figure(idle.cpuPercent, "%.2f").c_str(), figure(idle.drawnPerSecond, "%.2f").c_str(),
                figure(idle.shownPerSecond, "%.2f").c_str());
    return first >= 0 ? 0 : 3;
}
