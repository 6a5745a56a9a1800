// Identifiers shared by the resource script and the window.
#pragma once

// The program's icon (the first one: Explorer shows it).
#define IDI_OMBRINE 1

#define IDM_MAINMENU1 100

// File1
#define IDM_OPENKVXINIFILE1 101
#define IDM_CLOSEKVXINIFILE1 102
#define IDM_APPLYTOREGISTRY1 103
#define IDM_E7XIT1 104
// View1
#define IDM_INIFILEA1 111
#define IDM_REFRESHLIST1 112

// Child window identifiers of the main window's controls.
#define IDC_PANEL1 201
#define IDC_TVIEW 202
#define IDC_PANEL2 203
#define IDC_LABEL1 204
#define IDC_LBLVALUE 205
#define IDC_SB 206
