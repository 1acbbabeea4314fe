// The plug-in's own record, the one the export hands to the host. The code
// reads the display name through it, never through the copy a host may pass.
#pragma once

#include "host_api/filter_table.h"

FilterTable* GetFilterTableRecord();
