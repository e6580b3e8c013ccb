#pragma once
#include <QIcon>

// The main tool bar's 24 × 24 pictures, drawn here so the program carries no
// third-party artwork.
enum class ToolbarIcon { AddressBook, Designer, Settings, Exit };
QIcon MakeToolbarIcon(ToolbarIcon which);
