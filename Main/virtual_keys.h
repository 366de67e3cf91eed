#pragma once
// "按键即发" sends the Windows virtual-key code of the key pressed, not the typed character:
// a letter key gives its upper-case letter whatever the Shift state, a digit key its digit.

#include <Qt>

namespace virtual_keys {

// The virtual-key code for a Qt key, or -1 for a key that has none.
int fromQtKey(int qtKey, Qt::KeyboardModifiers modifiers);

} // namespace virtual_keys
