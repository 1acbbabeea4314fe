// The plug-in's information box as a test reads it: the command opens it, the
// host's dialog automation takes its text and presses OK.
#pragma once

#include "host/standin_host.h"
#include "plugin/resource_ids.h"

#include <string>

inline std::string ShowInformationBox(standin::StandinHost& host) {
    std::string text;
    host.OnDialog([&](standin::Dialog& d) {
        text = d.Text();
        d.Press(IDOK);
    });
    host.SendCommand(CMD_INFORMATION);
    return text;
}
