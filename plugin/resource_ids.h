/* The plug-in's own resources: the menu, the settings dialog and its
   controls, the information text. Plain #defines, since the resource
   compiler reads this file too; the command ids come with it. */
#pragma once

#include "host_api/commands.h"

#define IDM_PREVIEW 50
#define IDD_SETTINGS 10
#define IDS_INFORMATION 20000
#define IDS_LIMIT_HOLDS_NO_FRAME 20001
/* The title's suffix while a playback runs other than 1x forward, with the
   speed's figure ("1/2", "1", "2", "4") for %s. */
#define IDS_SPEED_FORWARD 20002
#define IDS_SPEED_BACKWARD 20003
/* The information box of a run kept compressed: video MiB used, of the limit. */
#define IDS_INFORMATION_COMPACT 20004
#define IDC_MEMORY_EDIT 1000
#define IDC_MEMORY_LABEL 1001
