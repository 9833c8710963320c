/*
 * Tests the parsing of a Linux mount table into a sorted list of drives, the lookup of the drive a
 * path lies on, and the listing of the drives of the machine the tests run on. The first two are
 * table driven: each row of a static array becomes one test, and the expected values are compared
 * as whole lists or by mount point. The mount text and the answers about removable devices come
 * from the tables, so those tests do not depend on the machine. The last test does, and therefore
 * checks properties of the result and not a fixed list.
 */
#include "platform/drives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/case_name.h"

namespace sevrak {

// GoogleTest finds this overload by argument-dependent lookup, so it has to stand in the namespace
// of Drive and not in the unnamed one below. The kind is printed as its number.
void PrintTo(const Drive& drive, std::ostream* os)
{
    *os << "{" << static_cast<int>(drive.kind) << ", \"" << drive.mountPoint << "\"}";
}

namespace {

using test::PrintTo;

constexpr DriveKind kRemovable = DriveKind::kRemovable;
constexpr DriveKind kFixed = DriveKind::kFixed;
constexpr DriveKind kNetwork = DriveKind::kNetwork;

// One mount table and the drives it must give. The rows are plain data, so a new rule for mounts
// needs a new row and no new test code.
struct MountsCase {
    const char* name;
    // Text in the format of /proc/mounts: device, mount point, type, options and two numbers,
    // separated by blanks. Escapes such as \040 are written with a doubled backslash here, so that
    // the parser gets to see them undecoded.
    const char* mounts;
    // Devices for which the removable query answers yes. A device that is missing here can still
    // give a removable drive through its mount point: /dev/sr0 on /run/media/user/CD does.
    std::vector<std::string> removableDevices;
    // In byte order of the mount points, whatever the order of the lines: /home comes before
    // /media/user/STICK although other mounts stand between them in the text.
    std::vector<Drive> expected;
};

// Together the rows fix an order of precedence. The root is fixed even on a removable device or an
// overlay, and a network type stays a network drive under /mnt. For the rest, a removable device
// or a place in a folder such as /media or /mnt makes the drive removable. Of two entries for one
// mount point the last decides, even if it is no drive: /srv is mounted from /dev/sda2 and then
// from tmpfs, so it is missing from the result, while /opt has the reverse order and stays.
const MountsCase kMountsCases[] = {
    {"Desktop",
     "sysfs /sys sysfs rw,nosuid,nodev,noexec,relatime 0 0\n"
     "proc /proc proc rw,nosuid,nodev,noexec,relatime 0 0\n"
     "udev /dev devtmpfs rw,nosuid,relatime,size=8110000k,nr_inodes=2027500,mode=755 0 0\n"
     "devpts /dev/pts devpts rw,nosuid,noexec,relatime,gid=5,mode=620,ptmxmode=000 0 0\n"
     "tmpfs /run tmpfs rw,nosuid,nodev,noexec,relatime,size=1630000k,mode=755 0 0\n"
     "/dev/nvme0n1p2 / ext4 rw,relatime,errors=remount-ro 0 0\n"
     "securityfs /sys/kernel/security securityfs rw,nosuid,nodev,noexec,relatime 0 0\n"
     "tmpfs /dev/shm tmpfs rw,nosuid,nodev 0 0\n"
     "cgroup2 /sys/fs/cgroup cgroup2 rw,nosuid,nodev,noexec,relatime,nsdelegate 0 0\n"
     "cgroup /sys/fs/cgroup/cpu cgroup rw,nosuid,nodev,noexec,relatime,cpu 0 0\n"
     "pstore /sys/fs/pstore pstore rw,nosuid,nodev,noexec,relatime 0 0\n"
     "bpf /sys/fs/bpf bpf rw,nosuid,nodev,noexec,relatime,mode=700 0 0\n"
     "systemd-1 /proc/sys/fs/binfmt_misc autofs rw,relatime,fd=29,pgrp=1,timeout=0 0 0\n"
     "hugetlbfs /dev/hugepages hugetlbfs rw,relatime,pagesize=2M 0 0\n"
     "mqueue /dev/mqueue mqueue rw,nosuid,nodev,noexec,relatime 0 0\n"
     "debugfs /sys/kernel/debug debugfs rw,nosuid,nodev,noexec,relatime 0 0\n"
     "tracefs /sys/kernel/tracing tracefs rw,nosuid,nodev,noexec,relatime 0 0\n"
     "fusectl /sys/fs/fuse/connections fusectl rw,nosuid,nodev,noexec,relatime 0 0\n"
     "configfs /sys/kernel/config configfs rw,nosuid,nodev,noexec,relatime 0 0\n"
     "/dev/nvme0n1p3 /home ext4 rw,relatime 0 0\n"
     "/dev/nvme0n1p1 /boot/efi vfat rw,relatime,fmask=0077,dmask=0077,codepage=437 0 0\n"
     "/dev/loop3 /snap/core22/1380 squashfs ro,nodev,relatime,errors=continue 0 0\n"
     "tmpfs /run/user/1000 tmpfs rw,nosuid,nodev,relatime,size=1630000k,mode=700,uid=1000,gid=1000 0 0\n"
     "gvfsd-fuse /run/user/1000/gvfs fuse.gvfsd-fuse rw,nosuid,nodev,relatime,user_id=1000 0 0\n"
     "/dev/sdc1 /media/user/STICK vfat rw,nosuid,nodev,relatime,uid=1000,gid=1000,shortname=mixed 0 0\n"
     "/dev/sdb1 /data ext4 rw,relatime 0 0\n"
     "server:/export/music /srv/music nfs4 rw,relatime,vers=4.2,addr=192.168.1.2 0 0\n"
     "//nas/share /mnt/nas cifs rw,relatime,vers=3.1.1,addr=192.168.1.3 0 0\n"
     "user@host:/home/user /home/user/remote fuse.sshfs rw,nosuid,nodev,relatime,user_id=1000 0 0\n",
     {"/dev/sdb1", "/dev/sdc1"},
     {{kFixed, "/"},
      {kFixed, "/boot/efi"},
      {kRemovable, "/data"},
      {kFixed, "/home"},
      {kNetwork, "/home/user/remote"},
      {kRemovable, "/media/user/STICK"},
      {kNetwork, "/mnt/nas"},  // a share stays a share wherever it is mounted
      {kNetwork, "/srv/music"}}},
    {"ContainerOverlayRootIsFixed",
     "overlay / overlay rw,relatime,lowerdir=/var/lib/docker/overlay2/l/A,upperdir=/u,workdir=/w 0 0\n"
     "proc /proc proc rw,nosuid,nodev,noexec,relatime 0 0\n"
     "tmpfs /dev tmpfs rw,nosuid,size=65536k,mode=755 0 0\n"
     "overlay /var/lib/data overlay rw,relatime,lowerdir=/l,upperdir=/u,workdir=/w 0 0\n"
     "/dev/vda1 /etc/hosts ext4 rw,relatime 0 0\n",  // a file: only ListDrives can tell
     {},
     {{kFixed, "/"}, {kFixed, "/etc/hosts"}}},
    {"RootIsFixedWhateverItsDevice", "/dev/sda1 / ext4 rw 0 0\n", {"/dev/sda1"}, {{kFixed, "/"}}},
    {"EscapesInFieldsAreDecoded",
     "/dev/sdc1 /media/user/MY\\040STICK vfat rw 0 0\n"
     "/dev/sdd1 /media/user/tab\\011and\\134slash vfat rw 0 0\n"
     "/dev/sde1 /media/user/not\\8an\\04escape vfat rw 0 0\n"
     "//nas/my\\040share /srv/share cifs rw 0 0\n",
     {},
     {{kRemovable, "/media/user/MY STICK"},
      {kRemovable, "/media/user/not\\8an\\04escape"},
      {kRemovable, "/media/user/tab\tand\\slash"},
      {kNetwork, "/srv/share"}}},
    {"DuplicateMountPointKeepsItsLastEntry",
     "/dev/sda2 /srv ext4 rw 0 0\n"
     "tmpfs /srv tmpfs rw 0 0\n"
     "tmpfs /opt tmpfs rw 0 0\n"
     "/dev/sda3 /opt ext4 rw 0 0\n"
     "/dev/sda4 /data ext4 rw 0 0\n"
     "server:/data /data nfs rw 0 0\n",
     {},
     {{kNetwork, "/data"}, {kFixed, "/opt"}}},
    {"MalformedLinesAreIgnored",
     "\n   \n/dev/sda1\n/dev/sda2 /short\n/dev/sda3 relative ext4 rw 0 0\n/dev/sda4 /ok ext4 rw 0 0",
     {},
     {{kFixed, "/ok"}}},
    {"RemovableFoldersAreWholeComponents",
     "/dev/sda1 /mnt ext4 rw 0 0\n"
     "/dev/sda2 /mnt2 ext4 rw 0 0\n"
     "/dev/sr0 /run/media/user/CD iso9660 ro 0 0\n"
     "/dev/sda3 /mediaserver ext4 rw 0 0\n"
     "tmpfs /mnt/ram tmpfs rw 0 0\n",
     {},
     {{kFixed, "/mediaserver"}, {kRemovable, "/mnt"}, {kFixed, "/mnt2"}, {kRemovable, "/run/media/user/CD"}}},
    {"DiskTypesNeedNoDevice",
     "rpool/ROOT/debian / zfs rw 0 0\n"
     "rpool/home /home zfs rw 0 0\n"
     "tank/media /mnt/tank zfs rw 0 0\n"
     "portal /run/user/1000/doc fuse.portal rw 0 0\n",  // an unknown type without a device is no disk
     {},
     {{kFixed, "/"}, {kFixed, "/home"}, {kRemovable, "/mnt/tank"}}},
    {"OnlyDevicesAreAskedWhetherRemovable",
     "server:/export /srv/nfs nfs rw 0 0\n"
     "rpool/home /home zfs rw 0 0\n"
     "/dev/sdb1 /data xfs rw 0 0\n",
     {"server:/export", "rpool/home", "/dev/sdb1"},
     {{kRemovable, "/data"}, {kFixed, "/home"}, {kNetwork, "/srv/nfs"}}},
    {"EachNetworkType",
     "a /n/nfs nfs rw 0 0\na /n/nfs4 nfs4 rw 0 0\na /n/cifs cifs rw 0 0\na /n/smb3 smb3 rw 0 0\n"
     "a /n/smbfs smbfs rw 0 0\na /n/sshfs sshfs rw 0 0\na /n/ncp ncpfs rw 0 0\na /n/afs afs rw 0 0\n"
     "a /n/9p 9p rw 0 0\na /n/davfs davfs rw 0 0\na /n/dav fuse.davfs2 rw 0 0\na /n/gluster glusterfs rw 0 0\n"
     "a /n/fgluster fuse.glusterfs rw 0 0\na /n/ceph ceph rw 0 0\n",
     {},
     {{kNetwork, "/n/9p"},     {kNetwork, "/n/afs"},     {kNetwork, "/n/ceph"},     {kNetwork, "/n/cifs"},
      {kNetwork, "/n/dav"},    {kNetwork, "/n/davfs"},   {kNetwork, "/n/fgluster"}, {kNetwork, "/n/gluster"},
      {kNetwork, "/n/ncp"},    {kNetwork, "/n/nfs"},     {kNetwork, "/n/nfs4"},     {kNetwork, "/n/smb3"},
      {kNetwork, "/n/smbfs"},  {kNetwork, "/n/sshfs"}}},
    {"EmptyText", "", {}, {}},
};

// Holds no state. The class is the name that ties the test body to its table; without the
// instantiation below the body would have no values to run on.
class ParseMountsTest : public ::testing::TestWithParam<MountsCase> {};

TEST_P(ParseMountsTest, FindsTheDrives)
{
    const MountsCase& c = GetParam();
    // Takes the place of a query to the system. In the Desktop row it says yes to /dev/sdb1, which
    // makes /data removable though its folder does not suggest it. With an empty list the answer
    // is no for any device.
    const auto isRemovable = [&](std::string_view device) {
        return std::find(c.removableDevices.begin(), c.removableDevices.end(), device) != c.removableDevices.end();
    };
    // The vectors are compared element by element, so a wrong order fails just as a wrong kind
    // does.
    EXPECT_EQ(ParseMounts(c.mounts, isRemovable), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Drives, ParseMountsTest, ::testing::ValuesIn(kMountsCases), test::CaseName());

struct DriveOfCase {
    const char* name;
    const char* path;
    const char* mountPoint;  // null: on no drive
};

// A mount point matches whole path components. "/home/user/remotes" starts with the text
// "/home/user/remote", but the next character is an "s" and no slash, so the answer falls back to
// "/home". Relative and empty paths are on no drive, not even on the root.
const DriveOfCase kDriveOfCases[] = {
    {"Root", "/", "/"},
    {"FolderOfTheRoot", "/usr/share", "/"},
    {"MountPointItself", "/home", "/home"},
    {"TrailingSlash", "/home/", "/home"},
    {"BelowAMountPoint", "/home/user/Music", "/home"},
    {"PartOfANameIsNoComponent", "/homes/x", "/"},
    {"LongestMountPointWins", "/home/user/remote/song.mid", "/home/user/remote"},
    {"LongerSiblingName", "/home/user/remotes", "/home"},
    {"SpaceInTheMountPoint", "/media/user/MY STICK/a.mid", "/media/user/MY STICK"},
    {"RelativePath", "home/user", nullptr},
    {"EmptyPath", "", nullptr},
};

class DriveOfTest : public ::testing::TestWithParam<DriveOfCase> {};

TEST_P(DriveOfTest, FindsTheDriveOfAPath)
{
    const DriveOfCase& c = GetParam();
    // Not sorted, so that the longest match has to be looked for.
    const std::vector<Drive> drives = {
        {kNetwork, "/home/user/remote"}, {kFixed, "/home"}, {kRemovable, "/media/user/MY STICK"}, {kFixed, "/"}};
    // The result is a pointer that is read further down, so the list is a local variable that
    // outlives it and not a temporary in the call.
    const Drive* drive = DriveOf(drives, c.path);
    if (!c.mountPoint) {
        EXPECT_EQ(drive, nullptr);
        return;
    }
    // Has to be an ASSERT: the next line dereferences the pointer, and an EXPECT would carry on
    // with null.
    ASSERT_NE(drive, nullptr);
    EXPECT_EQ(drive->mountPoint, c.mountPoint);
}

INSTANTIATE_TEST_SUITE_P(Drives, DriveOfTest, ::testing::ValuesIn(kDriveOfCases), test::CaseName());

TEST(Drives, ThisSystemStartsAtTheRootAndHasNoVirtualDrives)
{
    // Reads the real mounts of the machine, which differ from one to the next.
    const std::vector<Drive> drives = ListDrives();
    // Calling front() on an empty vector is undefined, so the test stops here if nothing was
    // found.
    ASSERT_FALSE(drives.empty());
    // "/" is a prefix of any other absolute mount point and therefore sorts first.
    EXPECT_EQ(drives.front(), (Drive{kFixed, "/"}));
    EXPECT_TRUE(std::is_sorted(drives.begin(), drives.end(),
                               [](const Drive& a, const Drive& b) { return a.mountPoint < b.mountPoint; }));
    // These paths are looked up like ordinary folders. If /proc were listed as a drive, DriveOf
    // would return it as the longest match; as it is left out, the path falls to a shorter mount
    // point such as "/".
    for (const char* mountPoint : {"/proc", "/sys", "/dev", "/dev/pts", "/sys/fs/cgroup"})
        EXPECT_NE(DriveOf(drives, mountPoint)->mountPoint, mountPoint);
}

} // namespace
} // namespace sevrak
