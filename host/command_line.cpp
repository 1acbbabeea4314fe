/*
 * Turns the program's arguments into Options, comparing each argument with the known options in
 * turn. An option with a value takes the next argument, and numbers are checked against a range
 * before they are stored. The first argument that is not an option is the plug-in path, and a
 * second one is an error. Parsing stops at the first problem and returns its text. Whatever the
 * line does not name keeps the value Options and Project already hold, except the pattern, which
 * is set to demo first.
 */
#include "host/command_line.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace standin {

const char kUsage[] =
    "usage: standin_host [PLUGIN.dll] [options]\n"
    "Plays the host editor's part for the plug-in (default: tavelin.dll beside this program).\n"
    "  --frames N          frames in the project (default 300)\n"
    "  --size WxH          picture size (default 320x240)\n"
    "  --rate R[/S]        video rate and scale: R/S frames per second (default 30/1)\n"
    "  --channels N        audio channels (default 2)\n"
    "  --samples N         audio samples per channel and frame (default 1470)\n"
    "  --audio-rate N      sound at N Hz whatever the frame rate, each frame its share as the division gives\n"
    "                      (with --rate 30000/1001 and 44100: 1471 or 1472 a frame); --samples is then not used\n"
    "  --cost-ms N         render cost of one picture in milliseconds (default 0)\n"
    "  --cursor N          the host's current frame (default 0)\n"
    "  --selection A-B     a selection from frame A to frame B (default none)\n"
    "  --pattern P         coded (pixels and samples encode the frame) or demo (default)\n"
    "  --no-project        start with no project open\n"
    "  --settings FILE     INI file of the plug-in's settings (default standin_host.ini beside this program;\n"
    "                      with --demo, standin_host.demo.ini)\n"
    "  --screenshot FILE   write a PNG of the window during the demo\n"
    "  --demo              run the demo and exit instead of waiting for the window to be closed\n"
    "  --double-clicks     give the window's class CS_DBLCLKS, as some hosts do\n"
    "  --x87-precision N   call the plug-in with the x87 unit at 24, 53 or 64 bits (32-bit host only)\n"
    "  --stack-offset N    call the plug-in with the stack 4, 8 or 12 bytes off 16 (32-bit host only)\n"
    "  --help              this text\n";

const char* SettingsFileName(const Options& options) {
    return options.demo ? "standin_host.demo.ini" : "standin_host.ini";
}

namespace {

// Takes a whole base-10 number and fails, leaving out untouched, on empty text, trailing
// characters ("12x"), a value strtoll cannot hold, or one outside [low, high]. strtoll skips
// leading spaces and takes a sign, so " 12" and "+12" pass.
bool ParseNumber(const std::string& text, long long low, long long high, int& out) {
    if (text.empty()) return false;
    // strtoll sets errno only when it fails, so an earlier call's value would otherwise reject a
    // good number.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < low || value > high) return false;
    out = static_cast<int>(value);
    return true;
}

// "A<sep>B" with both parts numbers in range.
bool ParsePair(const std::string& text, char separator, long long low, long long high, int& a, int& b) {
    // Splits at the first separator: "2-5" gives 2 and 5, while "-3-5" splits at position 0, and
    // the empty first part fails. `a` may already be written when `b` fails.
    const size_t at = text.find(separator);
    return at != std::string::npos && ParseNumber(text.substr(0, at), low, high, a) &&
           ParseNumber(text.substr(at + 1), low, high, b);
}

}  // namespace

std::string ParseCommandLine(const std::vector<std::string>& arguments, Options& options) {
    // Without --pattern the run uses the demo pattern, whatever Project starts with.
    options.project.pattern = Pattern::Demo;
    Project& p = options.project;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        // Takes the next argument and moves i past it, so the loop does not read it as an option;
        // false when the option is the last argument.
        auto value = [&](std::string& out) {
            if (i + 1 >= arguments.size()) return false;
            out = arguments[++i];
            return true;
        };
        std::string v;
        bool ok = true;
        if (arg == "--help" || arg == "-h" || arg == "/?") {
            options.help = true;
        } else if (arg == "--demo") {
            options.demo = true;
        } else if (arg == "--double-clicks") {
            options.doubleClicks = true;
        } else if (arg == "--no-project") {
            p.open = false;
        } else if (arg == "--frames") {
            ok = value(v) && ParseNumber(v, 0, INT_MAX, p.frameCount);
        } else if (arg == "--size") {
            // "640x480" and "640X480" both pass, each side from 1 to 16384.
            ok = value(v) && (ParsePair(v, 'x', 1, 16384, p.width, p.height) ||
                              ParsePair(v, 'X', 1, 16384, p.width, p.height));
        } else if (arg == "--rate") {
            // "30000/1001" sets rate and scale. "25" sets rate 25 and scale 1. "0", and a value
            // with '/' that has a bad part, fail.
            if ((ok = value(v))) {
                if (v.find('/') != std::string::npos) ok = ParsePair(v, '/', 1, INT_MAX, p.videoRate, p.videoScale);
                else if ((ok = ParseNumber(v, 1, INT_MAX, p.videoRate))) p.videoScale = 1;
            }
        } else if (arg == "--channels") {
            ok = value(v) && ParseNumber(v, 0, 16, p.channels);
        } else if (arg == "--samples") {
            ok = value(v) && ParseNumber(v, 0, 1 << 20, p.samplesPerFrame);
        } else if (arg == "--audio-rate") {
            ok = value(v) && ParseNumber(v, 1000, 384000, p.audioRate);
        } else if (arg == "--cost-ms") {
            ok = value(v) && ParseNumber(v, 0, 60000, p.renderCostMs);
        } else if (arg == "--cursor") {
            ok = value(v) && ParseNumber(v, 0, INT_MAX, p.cursor);
        } else if (arg == "--selection") {
            // Both ends run from 0 to INT_MAX and the start may not pass the end; "5-5" passes.
            ok = value(v) && ParsePair(v, '-', 0, INT_MAX, p.selectionStart, p.selectionEnd) &&
                 p.selectionStart <= p.selectionEnd;
            p.hasSelection = ok;
        } else if (arg == "--pattern") {
            ok = value(v) && (v == "coded" || v == "demo");
            if (ok) p.pattern = v == "coded" ? Pattern::Coded : Pattern::Demo;
        } else if (arg == "--settings") {
            // Read straight into options, so v stays empty and the error names only the option.
            ok = value(options.settings) && !options.settings.empty();
        } else if (arg == "--screenshot") {
            ok = value(options.screenshot) && !options.screenshot.empty();
        } else if (arg == "--x87-precision") {
            int& bits = options.hookCalls.x87Precision;
            // The range check lets "32" through, and the list of three precisions then rejects it.
            ok = value(v) && ParseNumber(v, 24, 64, bits) && (bits == 24 || bits == 53 || bits == 64);
        } else if (arg == "--stack-offset") {
            int& offset = options.hookCalls.stackOffset;
            // Allows 0, 4, 8 or 12; 0 is the default, no offset.
            ok = value(v) && ParseNumber(v, 0, 12, offset) && offset % 4 == 0;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return "unknown option " + arg;
        } else if (options.plugin.empty()) {
            options.plugin = arg;
            continue;
        } else {
            return "more than one plug-in path: " + arg;
        }
        // For example "bad or missing value for --frames: abc"; a missing value leaves v empty, so
        // nothing follows the option.
        if (!ok) return "bad or missing value for " + arg + (v.empty() ? std::string() : ": " + v);
    }
    return {};
}

}  // namespace standin
