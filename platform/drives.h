// The drives of the folder browser. Linux has no drive letters, so a drive is
// a mounted file system a user keeps files on: removable (a stick, a card, a
// disc), fixed (the root and other local disks) or network (a share).
// Virtual file systems (proc, sysfs, tmpfs, cgroup, ...) are not drives.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sevrak {

enum class DriveKind { kRemovable = 1, kFixed = 2, kNetwork = 3 };

struct Drive {
    DriveKind kind;
    std::string mountPoint;

    bool operator==(const Drive&) const = default;
};

// The drives of a /proc/self/mounts text (fields: source, mount point, type,
// ...; octal escapes such as \040 decoded), sorted by mount point, so "/"
// comes first. A mount point listed twice keeps its last entry, the mount
// that is on top. `isRemovableDevice` tells whether a block device source
// (e.g. /dev/sdb1) is removable; it is asked only about sources in /dev.
std::vector<Drive> ParseMounts(std::string_view mounts,
                               const std::function<bool(std::string_view device)>& isRemovableDevice);

// From /proc/self/mounts, removable by /sys/block/<disk>/removable. Mount
// points that are not folders (a container's bind-mounted /etc/hosts) are
// left out, and the root is there even when the mounts cannot be read.
std::vector<Drive> ListDrives();

// The drive a path lies on: the one whose mount point is its longest leading
// run of whole components ("/home" holds "/home/a", not "/homes"). Null for
// a path on no drive, such as a relative one.
const Drive* DriveOf(const std::vector<Drive>& drives, std::string_view path);

} // namespace sevrak
