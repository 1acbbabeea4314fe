// The plug-in's information box as a test reads it: the command opens it, the
// host's dialog automation takes its text and presses OK.
#pragma once

#include "host/standin_host.h"
#include "plugin/resource_ids.h"
#include "tests/wine/wine_test.h"

#include <cstdint>
#include <cstdio>
#include <string>

// The box's text, in the code page the plug-in writes it in, with the sizes
// as it shows them ("4.00").
inline std::string InformationText(const std::string& videoMb, const std::string& audioMb, uint32_t frames) {
    return wine_test::Ansi(("映像メモリ\t" + videoMb + " MB\n音声メモリ\t" + audioMb + " MB\nプレビュー\t" +
                            std::to_string(frames) + " フレーム")
                               .c_str());
}

// The same from the picture bytes and the sound samples held.
inline std::string InformationText(uint64_t videoBytes, uint64_t audioSamples, uint32_t frames) {
    char video[32], audio[32];
    std::snprintf(video, sizeof video, "%.2f", static_cast<double>(videoBytes) / 1048576.0);
    std::snprintf(audio, sizeof audio, "%.2f", static_cast<double>(audioSamples * 2) / 1048576.0);
    return InformationText(video, audio, frames);
}

inline std::string ShowInformationBox(standin::StandinHost& host) {
    std::string text;
    host.OnDialog([&](standin::Dialog& d) {
        text = d.Text();
        d.Press(IDOK);
    });
    host.SendCommand(CMD_INFORMATION);
    return text;
}

// The message of a load that the memory setting leaves without a single
// picture, in full: the setting as it stands and the MiB one picture needs.
inline std::string LimitHoldsNoFrameText(int setting, int neededMebibytes) {
    const std::string needed = std::to_string(neededMebibytes);
    return wine_test::Ansi(("映像メモリの上限が " + std::to_string(setting) +
                            " MB なので、1 フレームも読み込めませんでした。\n1 フレームに " + needed +
                            " MB 必要です。「環境設定」の「映像メモリ(MB)」を " + needed +
                            " 以上にしてから、もう一度読み込んでください。")
                               .c_str());
}

// A part of that message that any setting shows.
inline std::string LimitHoldsNoFrameMark() { return wine_test::Ansi("1 フレームも読み込めませんでした"); }
