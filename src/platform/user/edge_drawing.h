// 3-D edges in the classic look of the standard controls.
#pragma once

#include "platform/user/user_types.h"

#define BDR_RAISEDOUTER 0x0001u
#define BDR_SUNKENOUTER 0x0002u
#define BDR_RAISEDINNER 0x0004u
#define BDR_SUNKENINNER 0x0008u
// Each EDGE_ value joins one outer and one inner ring: EDGE_ETCHED is 0x0002 | 0x0004 = 0x0006,
// sunken outside and raised inside, which reads as a groove.
#define EDGE_RAISED (BDR_RAISEDOUTER | BDR_RAISEDINNER)
#define EDGE_SUNKEN (BDR_SUNKENOUTER | BDR_SUNKENINNER)
#define EDGE_ETCHED (BDR_SUNKENOUTER | BDR_RAISEDINNER)
#define BF_LEFT 0x0001u
#define BF_TOP 0x0002u
#define BF_RIGHT 0x0004u
#define BF_BOTTOM 0x0008u
#define BF_RECT 0x000Fu
#define BF_ADJUST 0x2000u
PLATFORM_INTERNAL BOOL DrawEdge(HDC dc, LPRECT rect, UINT edge, UINT flags);
