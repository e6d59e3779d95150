/*
 * Checks how DownloadPaths hands out file paths under its download root. An Allocation built from
 * the root and the set of paths other items hold answers each Take(url, checksum, current) with a
 * path that no other item and no earlier Take of that allocation holds, or with an empty string
 * when the link's name is refused. In the cases shown, names clash regardless of case, a clash is
 * solved by a number before the last extension, and a name plus its ".confirm" file must fit in
 * 255 bytes. A checksum lets an item take back its own finished download, or a partial one,
 * without any file on disk changing.
 */
#include "updatemanager/src/manager/DownloadPaths.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace
{
using namespace Brivane::UpdateManager;
using namespace Brivane::Testing;

struct Claim
{
    std::string url;
    std::string current; // a name in the download folder, "" for none
    std::string name;    // the name it gets, "" for none
};

// A table row: each fresh folder starts with the inUse names of other items, then the claims run
// in order against one Allocation, so later claims see the names earlier ones took.
struct AllocationCase
{
    const char* name;
    std::set<std::string> inUse; // names of other items' files
    std::vector<Claim> claims;   // in order
};

TEST(DownloadPathsTest, NoTwoItemsShareAFile)
{
    // In the cut cases the limit counts the name plus ".confirm", which is 8 bytes. 243 n and
    // ".dmg" make 247 bytes, which fits, but "-1" raises that to 249 + 8 = 257, so two n go: 241 +
    // 6 + 8 = 255. With 240 n and a two-byte character, "-1" gives 256; dropping one byte would
    // split the character, so both go: 240 + 6 + 8 = 254.
    for (const AllocationCase& row : {
             AllocationCase{"UniqueNamesStay",
                            {},
                            {{"https://h/a/Setup.dmg", "", "Setup.dmg"}, {"https://h/core.zip", "", "core.zip"}}},
             AllocationCase{"ANameInUseGetsANumber", {"Setup.dmg"}, {{"https://h/b/Setup.dmg", "", "Setup-1.dmg"}}},
             AllocationCase{"NumbersGoOn",
                            {"data.zip", "data-1.zip"},
                            {{"https://h/x/data.zip", "", "data-2.zip"}, {"https://h/y/data.zip", "", "data-3.zip"}}},
             AllocationCase{"TheSameLinkTwiceGetsTwoFiles",
                            {},
                            {{"https://h/data.zip", "", "data.zip"}, {"https://h/data.zip", "", "data-1.zip"}}},
             AllocationCase{
                 "AGivenNameStays", {"Setup.dmg"}, {{"https://h/b/Setup.dmg", "Setup-4.dmg", "Setup-4.dmg"}}},
             AllocationCase{"AGivenNameThatAnotherTookDoesNot",
                            {"Setup-4.dmg"},
                            {{"https://h/b/Setup.dmg", "Setup-4.dmg", "Setup.dmg"}}},
             AllocationCase{
                 "CaseDoesNotMakeANameOfItsOwn", {"setup.DMG"}, {{"https://h/Setup.dmg", "", "Setup-1.dmg"}}},
             AllocationCase{"TheNumberGoesBeforeTheLastExtension",
                            {"Tool.tar.gz"},
                            {{"https://h/Tool.tar.gz", "", "Tool.tar-1.gz"}}},
             AllocationCase{"ANameWithoutExtension", {"Setup"}, {{"https://h/Setup", "", "Setup-1"}}},
             AllocationCase{"AQueryStaysInTheName", {"f.dmg?x=1"}, {{"https://h/f.dmg?x=1", "", "f-1.dmg?x=1"}}},
             AllocationCase{"AnotherItemsConfirmFileIsNoName",
                            {"Setup.dmg"},
                            {{"https://h/Setup.dmg.confirm", "", "Setup.dmg-1.confirm"}}},
             AllocationCase{"ANameWhoseConfirmFileIsAnotherItemsIsNotGiven",
                            {"Setup.dmg.confirm"},
                            {{"https://h/Setup.dmg", "", "Setup-1.dmg"}}},
             AllocationCase{"ARefusedNameGivesNoPath", {}, {{"https://h/..", "", ""}, {"", "", ""}}},
             // The longest name a folder takes is 255 bytes, the confirm file's included.
             AllocationCase{"ANumberedNameIsCutToKeepItsConfirmFileWithinTheLimit",
                            {std::string(243, 'n') + ".dmg"},
                            {{"https://h/" + std::string(243, 'n') + ".dmg", "", std::string(241, 'n') + "-1.dmg"}}},
             AllocationCase{"ANameWhoseConfirmFileIsTooLongIsNumberedAndCut",
                            {},
                            {{"https://h/" + std::string(246, 'n') + ".dmg", "", std::string(241, 'n') + "-1.dmg"}}},
             AllocationCase{
                 "ACutNeverSplitsACharacter",
                 {std::string(240, 'n') + "\xC3\xA9.dmg"},
                 {{"https://h/" + std::string(240, 'n') + "\xC3\xA9.dmg", "", std::string(240, 'n') + "-1.dmg"}}},
             AllocationCase{
                 "AnExtensionTooLongForAnyNameIsLeftOut", {}, {{"https://h/a." + std::string(250, 'x'), "", "a-1"}}},
         })
    {
        SCOPED_TRACE(row.name);
        TempDir dir;
        DownloadPaths paths;
        paths.SetRoot(dir.File("downloads"));
        std::set<std::string> inUse;
        for (const std::string& name : row.inUse)
            inUse.insert(dir.File("downloads/" + name));
        // One Allocation spans every claim of a row; this is how the same link twice ends with
        // data.zip and data-1.zip.
        DownloadPaths::Allocation allocation(paths, inUse);
        for (const Claim& claim : row.claims)
        {
            SCOPED_TRACE(claim.url);
            // The current file is passed as a full path under the root, or as an empty string when
            // the item holds none.
            std::string current = claim.current.empty() ? "" : dir.File("downloads/" + claim.current);
            // An empty expected name stands for a refused link, such as ".." or no link at all,
            // for which Take returns an empty string rather than a path.
            EXPECT_EQ(allocation.Take(claim.url, "", current),
                      claim.name.empty() ? "" : dir.File("downloads/" + claim.name));
        }
    }
}

// A file placed in the download folder before allocating, with or without the confirm file that
// marks it finished.
struct OnDisk
{
    std::string name;
    std::string confirmedChecksum; // the checksum its confirm file vouches for; "" for no confirm file
};

struct FinishedDownloadCase
{
    const char* name;
    std::vector<OnDisk> files;
    std::string checksum; // of the item that asks for a path
    std::string given;
};

TEST(DownloadPathsTest, AnItemTakesBackItsOwnFinishedDownloadAndNoOneElses)
{
    for (const FinishedDownloadCase& row : {
             FinishedDownloadCase{"OwnUnderANumber", {{"Setup.dmg", "a"}, {"Setup-1.dmg", "b"}}, "b", "Setup-1.dmg"},
             FinishedDownloadCase{"OwnUnderItsName", {{"Setup.dmg", "b"}, {"Setup-1.dmg", "a"}}, "b", "Setup.dmg"},
             FinishedDownloadCase{"AnothersIsLeftAlone", {{"Setup.dmg", "a"}}, "b", "Setup-1.dmg"},
             FinishedDownloadCase{"APartialOneMayBeResumed", {{"Setup.dmg", ""}}, "b", "Setup.dmg"},
             FinishedDownloadCase{
                 "OwnBehindAPartialOne", {{"Setup.dmg", ""}, {"Setup-1.dmg", "b"}}, "b", "Setup-1.dmg"},
             FinishedDownloadCase{"NoChecksumTakesNoFinishedDownload", {{"Setup.dmg", "a"}}, "", "Setup-1.dmg"},
         })
    {
        SCOPED_TRACE(row.name);
        TempDir dir;
        DownloadPaths paths;
        paths.SetRoot(dir.File("downloads"));
        for (const OnDisk& file : row.files)
        {
            // Every file holds the same five bytes and each confirm file states size 5 to match,
            // so only the checksum sets one download apart from another.
            dir.Write("downloads/" + file.name, "12345");
            if (!file.confirmedChecksum.empty())
                dir.Write("downloads/" + file.name + ".confirm",
                          R"({"size": "5", "checksum": ")" + file.confirmedChecksum + R"("})");
        }
        DownloadPaths::Allocation allocation(paths, {});
        EXPECT_EQ(allocation.Take("https://h/Setup.dmg", row.checksum, ""), dir.File("downloads/" + row.given));
        // Take only chooses a path: every file, whether taken back or passed over, still holds its
        // bytes afterwards.
        for (const OnDisk& file : row.files)
            EXPECT_EQ(ReadWholeFile(dir.File("downloads/" + file.name)), "12345");
    }
}

// A current path outside the root is dropped, and the item gets the name from its link as if it
// held no file.
TEST(DownloadPathsTest, AGivenNameInAnotherFolderIsNotKept)
{
    TempDir dir;
    DownloadPaths paths;
    paths.SetRoot(dir.File("downloads"));
    DownloadPaths::Allocation allocation(paths, {});
    EXPECT_EQ(allocation.Take("https://h/Setup.dmg", "", dir.File("elsewhere/Setup-3.dmg")),
              dir.File("downloads/Setup.dmg"));
}
} // namespace
