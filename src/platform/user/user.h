// Windowing of the platform layer: window classes, the window tree, per-thread message queues,
// painting, input, the clipboard, message boxes, dialogs from templates and the standard
// controls (BUTTON, STATIC, EDIT, SCROLLBAR), under their Win32 names and meanings.
//
// This header only gathers the concept headers beside it, so that users of the layer need one
// include; the layer's own files include the concept headers they use.
#pragma once

#include "platform/user/button.h"
#include "platform/user/clipboard.h"
#include "platform/user/cursor.h"
#include "platform/user/default_window_proc.h"
#include "platform/user/dialog.h"
#include "platform/user/dialog_items.h"
#include "platform/user/edge_drawing.h"
#include "platform/user/edit.h"
#include "platform/user/input.h"
#include "platform/user/message_box.h"
#include "platform/user/message_queue.h"
#include "platform/user/painting.h"
#include "platform/user/scroll_bar.h"
#include "platform/user/static_control.h"
#include "platform/user/text_drawing.h"
#include "platform/user/timer.h"
#include "platform/user/user_types.h"
#include "platform/user/virtual_keys.h"
#include "platform/user/window.h"
#include "platform/user/window_class.h"
#include "platform/user/window_data.h"
#include "platform/user/window_lifetime.h"
#include "platform/user/window_messages.h"
#include "platform/user/window_placement.h"
