/* The command ids of the plug-in window: every menu item and button, as the
   menu, the buttons and a host send them in WM_COMMAND. Plain #defines, since
   the resource compiler reads this file too. */
#pragma once

/* The "play" menu. */
#define CMD_PLAY 100
#define CMD_STOP 102
#define CMD_LOAD 103
#define CMD_PLAY_SELECTION 110 /* play from the selection's start: a check mark */
#define CMD_LOOP 111           /* repeat: a check mark */
/* Playback items: a radio group, the play mode is id - CMD_MODE_FIRST. */
#define CMD_MODE_VIDEO_AUDIO 120
#define CMD_MODE_VIDEO 121
#define CMD_MODE_AUDIO 122
#define CMD_MODE_FIRST CMD_MODE_VIDEO_AUDIO
#define CMD_MODE_LAST CMD_MODE_AUDIO
/* Picture quality: a radio group. */
#define CMD_QUALITY_FULL 130
#define CMD_QUALITY_HALF 131
#define CMD_QUALITY_QUARTER 132
#define CMD_QUALITY_FIRST CMD_QUALITY_FULL
#define CMD_QUALITY_LAST CMD_QUALITY_QUARTER
#define CMD_RELEASE 180
#define CMD_SETTINGS 190
#define CMD_INFORMATION 199

/* The "view" menu's playback sizes: a radio group, the view size index is
   id - CMD_VIEW_FIRST. */
#define CMD_VIEW_25 200
#define CMD_VIEW_50 201
#define CMD_VIEW_100 202
#define CMD_VIEW_200 203
#define CMD_VIEW_640 204
#define CMD_VIEW_320 205
#define CMD_VIEW_160 206
#define CMD_VIEW_WINDOW 207
#define CMD_VIEW_FIRST CMD_VIEW_25
#define CMD_VIEW_LAST CMD_VIEW_WINDOW

/* The three buttons at the band's right end. */
#define BTN_PLAY 10050
#define BTN_STOP 10052
#define BTN_READ 10053
