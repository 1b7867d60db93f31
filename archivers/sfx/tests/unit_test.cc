// The trailer and the ZIP moving, without the program.
#include "sfx_build.h"
#include "sfx_trailer.h"
#include "sfx_zip.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>

#include "archiver_test_kit.h"
#include "kit_io.h"

namespace fs = std::filesystem;

namespace brenvik::sfx {
namespace {

using archtest::Quote;
using archtest::ReadFile;
using archtest::RunTool;
using archtest::TempDir;
using archtest::WriteFile;

// One trailer is encoded, read back and then damaged in different ways. DecodeTrailer also takes
// the length of the whole file, here 100 bytes in front, 5000 of payload and the trailer itself.
TEST(Trailer, RoundTripAndRefusals) {
    Trailer t{100, 5000, 0xDEADBEEF, Format::kCab};
    std::string b = EncodeTrailer(t);
    ASSERT_EQ(b.size(), kTrailerSize);
    auto u = reinterpret_cast<const unsigned char *>(b.data());
    std::string why;
    auto d = DecodeTrailer(u, 100 + 5000 + kTrailerSize, &why);
    ASSERT_TRUE(d) << why;
    EXPECT_EQ(d->offset, 100u);
    EXPECT_EQ(d->size, 5000u);
    EXPECT_EQ(d->crc, 0xDEADBEEFu);
    EXPECT_EQ(d->format, Format::kCab);
    // A file of another size: the payload would not end at the trailer.
    EXPECT_FALSE(DecodeTrailer(u, 100 + 4999 + kTrailerSize, &why));
    EXPECT_NE(why, "");
    // A file of 10 bytes cannot even reach the payload's offset of 100.
    EXPECT_FALSE(DecodeTrailer(u, 10, &why));
    std::string tag = b;
    // With byte 20 changed and the rest intact the magic still matches, so this refusal has to
    // come with a reason.
    tag[20] = 9;
    why.clear();
    EXPECT_FALSE(DecodeTrailer(reinterpret_cast<const unsigned char *>(tag.data()),
                               100 + 5000 + kTrailerSize, &why));
    EXPECT_NE(why, "");
    std::string magic = b;
    magic[31] ^= 1;
    // The refusal before left its text in `why`; without clearing it the check for an empty reason
    // below would see that old text.
    why.clear();
    EXPECT_FALSE(DecodeTrailer(reinterpret_cast<const unsigned char *>(magic.data()),
                               100 + 5000 + kTrailerSize, &why));
    EXPECT_EQ(why, "") << "no magic: simply not one of ours";
}

// Just the last ending of the file name goes: `my.docs.zip` keeps `.docs`. A dot in a folder name,
// as in `/w.d/docs`, is no ending, and neither is the dot that starts `.hidden`, so both get
// `.run` added.
TEST(RunPath, TheEndingIsReplaced) {
    EXPECT_EQ(RunPathFor("/w/docs.lzh"), "/w/docs.run");
    EXPECT_EQ(RunPathFor("/w/my.docs.zip"), "/w/my.docs.run");
    EXPECT_EQ(RunPathFor("/w.d/docs"), "/w.d/docs.run");
    EXPECT_EQ(RunPathFor("/w/.hidden"), "/w/.hidden.run");
}

// A ZIP that already stands behind other bytes, and one with a comment and ZIP64 extras, are
// moved so that unzip reads the result without a warning.
TEST(MoveZip, OffsetsFollowTheStubAndCommentsAreKept) {
    TempDir w;
    // `force_zip64` makes Python write the ZIP64 extra field for a member of just 5000 bytes, so
    // that case is covered without a file of several GiB.
    ASSERT_EQ(RunTool("python3 -c " +
                      Quote("import zipfile,sys\n"
                            "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
                            "z.comment=b'kept comment'\n"
                            "z.writestr('a.txt','hello'*100)\n"
                            "with z.open('big.bin','w',force_zip64=True) as f: f.write(b'x'*5000)\n"
                            "z.close()\n") +
                      " " + Quote(w / "in.zip")),
              0);
    // Prefix the ZIP with junk first (its offsets then lie), as a ZIP made behind a stub.
    WriteFile(w / "pre.zip", std::string(777, 'j') + ReadFile(w / "in.zip"));
    kit::Reporter rep("test");
    for (const char *name : {"in.zip", "pre.zip"}) {
        // Removing a file that does not exist is no error. The last pass leaves `pre.run` in
        // place, and the check further down that an existing file is refused depends on it.
        fs::remove(w / "in.run");
        fs::remove(w / "pre.run");
        const std::string run = MakeSelfExtractingWith(
            std::string(BRENVIK_LIBDIR) + "/" + kStubFileName, w / name, Format::kZip, rep);
        std::string out;
        // unzip exits with 1 for an archive it could read with warnings, so a status of 0 already
        // rules those out; the text is searched as well.
        EXPECT_EQ(RunTool("unzip -tq " + Quote(run), &out), 0) << name << out;
        EXPECT_EQ(out.find("warning"), std::string::npos) << out;
        EXPECT_EQ(RunTool("python3 -c " +
                              Quote("import zipfile,sys\n"
                                    "z=zipfile.ZipFile(sys.argv[1])\n"
                                    "assert z.testzip() is None\n"
                                    "assert z.read('big.bin')==b'x'*5000\n"
                                    "assert z.comment==b'kept comment'\n") +
                              " " + Quote(run),
                          &out),
                  0)
            << name << out;
        EXPECT_EQ(RunTool("env -i " + Quote(run) + " --test", &out), 0) << out;
        // The comment is the user's alone, and 7-Zip finds nothing after the archive.
        EXPECT_EQ(RunTool("unzip -z " + Quote(run) + " | tail -n 1", &out), 0);
        // A trailer kept inside the comment would show up here. The status above is that of
        // `tail`, so this comparison is what checks unzip's answer.
        EXPECT_EQ(out, "kept comment\n");
        EXPECT_EQ(RunTool("7zz t " + Quote(run) + " 2>&1", &out), 0) << out;
        EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
        // The temporary UniqueFd lives to the end of the full expression, so the descriptor is
        // still open while ReadTrailer uses it.
        EXPECT_TRUE(ReadTrailer(kit::UniqueFd(open(run.c_str(), O_RDONLY)).get(), nullptr)) << name;
    }
    // More members than the end record counts: the ZIP64 end record and locator are moved.
    ASSERT_EQ(RunTool("python3 -c " +
                      Quote("import zipfile,sys\n"
                            "z=zipfile.ZipFile(sys.argv[1],'w')\n"
                            "for i in range(65540): z.writestr('d/%05d'%i,str(i))\n"
                            "z.close()\n") +
                      " " + Quote(w / "many.zip")),
              0);
    // 65540 members are five more than 65535, the largest number a 16-bit count can hold.
    const std::string many = MakeSelfExtractingWith(
        std::string(BRENVIK_LIBDIR) + "/" + kStubFileName, w / "many.zip", Format::kZip, rep);
    std::string out;
    EXPECT_EQ(RunTool("unzip -tq " + Quote(many), &out), 0) << out;
    EXPECT_EQ(out.find("warning"), std::string::npos) << out;
    // `d/65539` is the last member written, so reading it shows that the moved offsets still hold
    // at the far end of the archive.
    EXPECT_EQ(RunTool("python3 -c " +
                          Quote("import zipfile,sys\n"
                                "z=zipfile.ZipFile(sys.argv[1])\n"
                                "assert len(z.infolist())==65540\n"
                                "assert z.read('d/65539')==b'65539'\n") +
                          " " + Quote(many),
                      &out),
              0)
        << out;
    EXPECT_EQ(RunTool("env -i " + Quote(many) + " --list | tail -n 1", &out), 0);
    EXPECT_NE(out.find("d/65539"), std::string::npos) << out;

    // Never over an existing file.
    EXPECT_THROW(MakeSelfExtractingWith(std::string(BRENVIK_LIBDIR) + "/" + kStubFileName,
                                        w / "pre.zip", Format::kZip, rep),
                 kit::KitError);
    // Not a ZIP.
    WriteFile(w / "no.zip", "not a zip at all, not a zip at all");
    // The text is 34 bytes long, more than the 22 of the smallest ZIP end record, so its length
    // alone does not rule it out.
    EXPECT_THROW(MakeSelfExtractingWith(std::string(BRENVIK_LIBDIR) + "/" + kStubFileName,
                                        w / "no.zip", Format::kZip, rep),
                 kit::KitError);
    EXPECT_FALSE(fs::exists(w / "no.run"));
}

// Programs made before the trailer moved in front of the ZIP carry it as the last bytes of the
// ZIP's comment: they are still found and read.
TEST(MoveZip, OlderProgramsWithTheTrailerInTheCommentAreRead) {
    TempDir w;
    ASSERT_EQ(RunTool("python3 -c " +
                      Quote("import zipfile,sys\n"
                            "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
                            "z.writestr('a.txt','hello'*100)\n"
                            "z.close()\n") +
                      " " + Quote(w / "in.zip")),
              0);
    const std::string stub = ReadFile(std::string(BRENVIK_LIBDIR) + "/" + kStubFileName);
    kit::UniqueFd in(open((w / "in.zip").c_str(), O_RDONLY));
    const uint64_t size = fs::file_size(w / "in.zip");
    // MoveZip is given the stub's length, by which the offsets have to grow, and the room the
    // trailer will take at the end of the comment, so that the end record already counts the bytes
    // appended below.
    ZipTail z = MoveZip(in.get(), size, stub.size(), kTrailerSize);
    std::string zip = ReadFile(w / "in.zip").substr(0, z.cdStart) + z.cd + z.tail;
    Trailer t{stub.size(), zip.size(), 0, Format::kZip};
    // The CRC covers the ZIP without the trailer, because the trailer holds the CRC and cannot be
    // part of its own sum.
    t.crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef *>(zip.data()), static_cast<uInt>(zip.size())));
    WriteFile(w / "old.run", stub + zip + EncodeTrailer(t));
    fs::permissions(w / "old.run", fs::perms::owner_all);
    kit::UniqueFd run(open((w / "old.run").c_str(), O_RDONLY));
    auto found = ReadTrailer(run.get(), nullptr);
    ASSERT_TRUE(found);
    // False because the trailer stands behind the ZIP here, not in front of it.
    EXPECT_FALSE(found->leading);
    std::string out;
    EXPECT_EQ(RunTool("env -i " + Quote(w / "old.run") + " -d " + Quote(w / "x"), &out), 0) << out;
    std::string hello;
    for (int i = 0; i < 100; ++i)
        hello += "hello";
    EXPECT_EQ(ReadFile(w / "x/a.txt"), hello);
}

// ZIP64 end records moved from where they stand: at the locator's stated offset (extensible
// data after the record) and right before the locator behind bytes in front of the archive.
TEST(MoveZip, Zip64EndRecordsFromWhereTheyStand) {
    TempDir w;
    const std::string make = "python3 " + Quote(MAKE_ZIP64) + " ";
    // The bytes put in front are themselves an archive with an `a.txt`, holding `hello`. A move
    // that took the wrong archive's records would not print the `HELLO` that the check below
    // wants.
    ASSERT_EQ(RunTool(make + Quote(w / "other.zip") + " a.txt=hello"), 0);
    const struct {
        std::string name, options;
    } cases[] = {{"ext.zip", "--extensible 20"},
                 {"front.zip", "--front " + Quote(w / "other.zip")}};
    kit::Reporter rep("test");
    for (const auto &c : cases) {
        ASSERT_EQ(RunTool(make + Quote(w / c.name) + " " + c.options + " a.txt=HELLO b.txt=b"), 0);
        std::string run;
        // An exception becomes a failure that names the case, and the loop goes on, so one bad
        // case does not hide the other.
        try {
            run = MakeSelfExtractingWith(std::string(BRENVIK_LIBDIR) + "/" + kStubFileName,
                                         w / c.name, Format::kZip, rep);
        } catch (const kit::KitError &e) {
            ADD_FAILURE() << c.name << ": " << e.what();
            continue;
        }
        std::string out;
        EXPECT_EQ(RunTool("unzip -tq " + Quote(run), &out), 0) << c.name << out;
        EXPECT_EQ(out.find("warning"), std::string::npos) << c.name << out;
        EXPECT_EQ(RunTool("unzip -p " + Quote(run) + " a.txt", &out), 0) << c.name;
        EXPECT_EQ(out, "HELLO") << c.name;
        EXPECT_EQ(RunTool("env -i " + Quote(run) + " --test", &out), 0) << c.name << out;
    }
}

} // namespace
} // namespace brenvik::sfx
