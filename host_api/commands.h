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
#define CMD_BOUNCE 112         /* repeat back and forth: a check mark, with repeat's */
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
/* Pictures kept compressed, exact to the pixel: a check mark. */
#define CMD_COMPACT_FRAMES 135
/* The marks that bound playback within the run, at the frame shown. */
#define CMD_MARK_IN 140
#define CMD_MARK_OUT 141
#define CMD_MARKS_CLEAR 142
/* The frame shown, to the clipboard. */
#define CMD_COPY_FRAME 150
/* The shuttle: back (J), pause (K), forward (L), and half speed either way
   (Shift+J, Shift+L). Keys only; no menu items. */
#define CMD_SHUTTLE_BACK 160
#define CMD_SHUTTLE_PAUSE 161
#define CMD_SHUTTLE_FORWARD 162
#define CMD_SHUTTLE_BACK_HALF 163
#define CMD_SHUTTLE_FORWARD_HALF 164
/* Space: plays from the frame shown, or pauses a playback where it is. A key
   only; no menu item. */
#define CMD_PLAY_PAUSE 165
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
