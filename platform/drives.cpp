#include "platform/drives.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <system_error>

#include "platform/file_io.h"

namespace sevrak {

namespace fs = std::filesystem;

namespace {

// A container may list thousands of mounts; far more than that is no mount table.
constexpr size_t kMaxMountsSize = 16 * 1024 * 1024;

constexpr std::array<std::string_view, 16> kNetworkTypes = {
    "nfs", "nfs4", "cifs", "smb3", "smbfs", "sshfs", "fuse.sshfs", "ncpfs", "afs", "9p",
    "davfs", "fuse.davfs2", "glusterfs", "fuse.glusterfs", "ceph", "fuse.ceph",
};
// Checked before the device rule: some of these name a /dev path as their source.
constexpr std::array<std::string_view, 26> kVirtualTypes = {
    "proc", "sysfs", "tmpfs", "ramfs", "devtmpfs", "devpts", "cgroup", "cgroup2", "securityfs",
    "debugfs", "tracefs", "pstore", "bpf", "mqueue", "hugetlbfs", "configfs", "fusectl", "autofs",
    "binfmt_misc", "overlay", "rpc_pipefs", "nfsd", "nsfs", "efivarfs", "selinuxfs", "fuse.gvfsd-fuse",
};
// Disk file systems whose source need not be a /dev path (zfs names its pool).
constexpr std::array<std::string_view, 21> kDiskTypes = {
    "ext2", "ext3", "ext4", "xfs", "btrfs", "vfat", "msdos", "exfat", "ntfs", "ntfs3", "fuseblk",
    "f2fs", "iso9660", "udf", "zfs", "hfs", "hfsplus", "jfs", "reiserfs", "nilfs2", "bcachefs",
};
// Where desktops and users mount what they plug in.
constexpr std::array<std::string_view, 3> kRemovableFolders = {"/media", "/run/media", "/mnt"};

bool IsOneOf(std::string_view word, const auto& words)
{
    return std::find(words.begin(), words.end(), word) != words.end();
}

bool IsAtOrUnder(std::string_view path, std::string_view folder)
{
    if (folder.empty() || !path.starts_with(folder)) return false;
    return path.size() == folder.size() || folder.back() == '/' || path[folder.size()] == '/';
}

bool IsOctal(char c)
{
    return c >= '0' && c <= '7';
}

// The kernel writes space, tab, newline and backslash in a field as \ooo.
std::string Unescape(std::string_view field)
{
    std::string text;
    text.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        const bool escape = field[i] == '\\' && i + 3 < field.size() && field[i + 1] <= '3' &&
                            IsOctal(field[i + 1]) && IsOctal(field[i + 2]) && IsOctal(field[i + 3]);
        if (escape) {
            text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            text += field[i];
        }
    }
    return text;
}

std::vector<std::string_view> Fields(std::string_view line)
{
    std::vector<std::string_view> fields;
    size_t at = 0;
    while (at < line.size()) {
        const size_t start = line.find_first_not_of(" \t", at);
        if (start == std::string_view::npos) break;
        const size_t end = std::min(line.find_first_of(" \t", start), line.size());
        fields.push_back(line.substr(start, end - start));
        at = end;
    }
    return fields;
}

std::optional<DriveKind> KindOf(const std::string& source, const std::string& mountPoint, const std::string& type,
                                const std::function<bool(std::string_view device)>& isRemovableDevice)
{
    // Whatever a container mounts there, the root is where the browser starts.
    if (mountPoint == "/") return DriveKind::kFixed;
    if (IsOneOf(type, kNetworkTypes)) return DriveKind::kNetwork;
    if (IsOneOf(type, kVirtualTypes) || (type == "squashfs" && IsAtOrUnder(mountPoint, "/snap"))) return std::nullopt;
    const bool device = source.starts_with("/dev/");
    if (!device && !IsOneOf(type, kDiskTypes)) return std::nullopt;
    for (std::string_view folder : kRemovableFolders)
        if (IsAtOrUnder(mountPoint, folder)) return DriveKind::kRemovable;
    if (device && isRemovableDevice(source)) return DriveKind::kRemovable;
    return DriveKind::kFixed;
}

// A partition's folder in /sys lies inside its disk's, and only the disk
// says whether it can be taken out.
bool IsRemovableBlockDevice(std::string_view device)
{
    std::error_code ec;
    // Follows /dev/disk/by-uuid/... and /dev/mapper/... to the kernel's name.
    fs::path node = fs::canonical(fs::path(device), ec);
    if (ec) node = fs::path(device);
    const fs::path block = fs::canonical(fs::path("/sys/class/block") / node.filename(), ec);
    if (ec) return false;
    const fs::path disk = fs::exists(block / "partition", ec) ? block.parent_path() : block;
    std::ifstream in(fs::path("/sys/block") / disk.filename() / "removable");
    char flag = '0';
    in >> flag;
    return flag == '1';
}

} // namespace

std::vector<Drive> ParseMounts(std::string_view mounts,
                               const std::function<bool(std::string_view device)>& isRemovableDevice)
{
    // A later mount of the same point covers the earlier one; no kind means
    // the mount on top is no drive.
    std::map<std::string, std::optional<DriveKind>> byMountPoint;
    while (!mounts.empty()) {
        const size_t end = std::min(mounts.find('\n'), mounts.size());
        const std::vector<std::string_view> fields = Fields(mounts.substr(0, end));
        mounts.remove_prefix(std::min(end + 1, mounts.size()));
        if (fields.size() < 3) continue;
        std::string mountPoint = Unescape(fields[1]);
        if (!mountPoint.starts_with('/')) continue;
        byMountPoint[mountPoint] = KindOf(Unescape(fields[0]), mountPoint, Unescape(fields[2]), isRemovableDevice);
    }
    std::vector<Drive> drives;
    for (auto& [mountPoint, kind] : byMountPoint)
        if (kind) drives.push_back({*kind, mountPoint});
    return drives;
}

std::vector<Drive> ListDrives()
{
    std::vector<uint8_t> data;
    if (ReadWholeFile("/proc/self/mounts", kMaxMountsSize, data) != ReadResult::kRead) data.clear();
    std::vector<Drive> drives =
        ParseMounts(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), IsRemovableBlockDevice);
    // A network mount point is not looked at: a share that stopped answering
    // would hang the browser. Only local mounts can be bind-mounted files.
    std::erase_if(drives, [](const Drive& drive) {
        std::error_code ec;
        return drive.kind != DriveKind::kNetwork && !fs::is_directory(drive.mountPoint, ec);
    });
    if (drives.empty() || drives.front().mountPoint != "/") drives.insert(drives.begin(), {DriveKind::kFixed, "/"});
    return drives;
}

const Drive* DriveOf(const std::vector<Drive>& drives, std::string_view path)
{
    const Drive* best = nullptr;
    for (const Drive& drive : drives)
        if (IsAtOrUnder(path, drive.mountPoint) && (!best || drive.mountPoint.size() > best->mountPoint.size()))
            best = &drive;
    return best;
}

} // namespace sevrak
