// The program's bitmaps and icon, drawn here at the sizes their windows
// expect, by resource number.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace sevrak::ui {

enum BitmapId : int {
    kBitmapWaitPicture = 1499,  // 399 x 250, the "Please wait ..." panel
    kBitmapRemovableDrive = 1500,  // 16 x 13, red light
    kBitmapFixedDrive = 1501,      // 16 x 13, green light
    kBitmapOpenFolder = 1502,      // 15 x 13
    kBitmapClosedFolder = 1503,    // 15 x 13
    kBitmapMIDIFile = 1504,        // 13 x 13, a page with a note
};
constexpr int kProgramIconId = 1001;

// A null pixmap for a number that is not ours.
QPixmap Bitmap(int resource);
QIcon ProgramIcon();
// The icon as a picture of one size, for the installation.
QImage ProgramIconImage(int size);

} // namespace sevrak::ui
