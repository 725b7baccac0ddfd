#pragma once

#include <QIcon>
#include <QStyle>

// Icons of the freedesktop theme, with one of the style's own where the theme has none, so no
// button is ever blank.
namespace Icons {

QIcon themed(const char *name, QStyle::StandardPixmap fallback);

QIcon add();     // list-add
QIcon folder();  // folder
QIcon file();    // text-x-generic
QIcon drive();   // drive-harddisk
QIcon recent();  // document-open-recent
QIcon back();    // go-previous
QIcon up();      // go-up
QIcon refresh(); // view-refresh
QIcon sync();    // folder-sync
QIcon edit();    // document-edit
QIcon send();    // document-send
QIcon newFolder();
QIcon newFile();     // folder-new
QIcon save();        // document-save
QIcon uploading();   // go-up
QIcon downloading(); // go-down
QIcon application(); // Quorvel's own
// `base` with the arrow of a symbolic link (emblem-symbolic-link) in its lower corner.
QIcon linked(const QIcon &base);

} // namespace Icons
