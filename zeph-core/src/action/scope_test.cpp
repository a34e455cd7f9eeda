/*
 * Checks the scope rule on real folders and links in a temporary directory, then the wording of
 * refusals. The first two tests ask path_inside_roots directly, since its answer depends on what
 * exists on disk and on the working folder; the last goes through check_delete_scope and compares
 * whole texts, so a change of wording, order or cut-off shows up there.
 */
#include "action/scope.h"

#include <gtest/gtest.h>

#include <vector>

#include "testing/temp_dir.h"

namespace zeph_core::action {
namespace {

namespace fs = std::filesystem;

TEST(PathInsideRoots, ScopeTable) {
  zeph_testing::TempDir tmp;
  const std::string t = tmp.path().native();
  tmp.write("Photos/a.jpg", "a");
  tmp.write("Photos/sub/b.jpg", "b");
  tmp.write("Photos2/a.jpg", "a");
  // Gives the same folder two names, so rows can mix them: "link/vanished.jpg" has no canonical
  // path, yet its parent resolves to Photos, as the root "link" does.
  fs::create_directory_symlink(tmp / "Photos", tmp / "link");

  const struct {
    std::string path;
    std::string root;
    bool inside;
  } cases[] = {
      {t + "/Photos/a.jpg", t + "/Photos", true},
      {t + "/Photos/sub/b.jpg", t + "/Photos", true},
      {t + "/Photos2/a.jpg", t + "/Photos", false},  // prefix sibling
      {t + "/Photos", t + "/Photos", false},         // equal to the root
      {t + "/Photos/", t + "/Photos", false},
      {t + "/Photos/a.jpg", t + "/Photos/", true},  // trailing "/" on the root
      {t + "/Photos/a.jpg", t + "/Photos//", true},
      {t + "/Photos/sub/../a.jpg", t + "/Photos", true},
      {t + "/Photos/../Photos2/a.jpg", t + "/Photos", false},
      {t + "/Photos/gone/../../Photos2/x.jpg", t + "/Photos", false},
      {t + "/Photos/sub/../../Photos/a.jpg", t + "/Photos/sub/..", true},
      {t + "/link/a.jpg", t + "/link", true},  // symlinked root
      {t + "/Photos/a.jpg", t + "/link", true},
      {t + "/link/a.jpg", t + "/Photos", true},
      {t + "/link/vanished.jpg", t + "/link", true},  // no longer exists
      {t + "/link/gone/deeper.jpg", t + "/Photos", true},
      {t + "/Photos2/a.jpg", t + "/link", false},
      {t + "/Photos/a.jpg", "/", true},
      {"/", "/", false},
      {t + "/Photos/a.jpg", t + "/Photos\\", false},  // '\' is part of the name
  };
  for (const auto& c : cases) {
    // One root for each row, so the result rests on that pair alone.
    const std::vector<std::string> roots{c.root};
    EXPECT_EQ(path_inside_roots(c.path, roots), c.inside) << c.path << " in " << c.root;
  }
}

TEST(PathInsideRoots, AnyRootWillDoAndRelativePathsUseTheWorkingFolder) {
  zeph_testing::TempDir tmp;
  tmp.write("A/x.jpg", "x");
  tmp.write("B/y.jpg", "y");
  const std::vector<std::string> roots{(tmp / "A").native(), (tmp / "B").native()};
  EXPECT_TRUE(path_inside_roots(tmp / "B/y.jpg", roots));
  // C was never created, so this path takes the fallback for missing files and still lands under
  // neither root.
  EXPECT_FALSE(path_inside_roots(tmp / "C/z.jpg", roots));

  // The working folder belongs to the whole process and is put back below. The checks between are
  // EXPECTs, which go on after a failure; an ASSERT would return before the folder is restored.
  const fs::path old = fs::current_path();
  fs::current_path(tmp.path());
  EXPECT_TRUE(path_inside_roots("A/x.jpg", roots));
  // Path and root are both relative here. The file does not exist, so the path is joined to the
  // working folder and cleaned to "A/new.jpg" below it.
  EXPECT_TRUE(path_inside_roots("./B/../A/new.jpg", std::vector<std::string>{"A"}));
  fs::current_path(old);
}

TEST(CheckDeleteScope, RefusalTexts) {
  const std::vector<std::string> roots{"/photos"};
  // Eight paths with one inside the root, placed between the others: it counts towards the total
  // of 8 but not towards the 7 listed or cut off.
  const std::vector<std::string> seven{"/a/1", "/a/2", "/photos/ok.jpg", "/a/3",
                                       "/a/4", "/a/5", "/a/6",           "/a/7"};
  const std::vector<std::string> seven_outside{"/a/1", "/a/2", "/a/3", "/a/4",
                                               "/a/5", "/a/6", "/a/7"};
  EXPECT_EQ(check_delete_scope(seven_outside, roots).error(),
            "delete refused: 7 of 7 path(s) are outside the scanned folder\n  /a/1\n  /a/2\n"
            "  /a/3\n  /a/4\n  /a/5\n  \u2026 and 2 more");
  EXPECT_EQ(check_delete_scope(seven, roots).error(),
            "delete refused: 7 of 8 path(s) are outside the scanned folder\n  /a/1\n  /a/2\n"
            "  /a/3\n  /a/4\n  /a/5\n  \u2026 and 2 more");
  // Exactly five is the most that is listed in full, so no "more" line may follow.
  const std::vector<std::string> five{"/a/1", "/a/2", "/a/3", "/a/4", "/a/5"};
  EXPECT_EQ(check_delete_scope(five, roots).error(),
            "delete refused: 5 of 5 path(s) are outside the scanned folder\n  /a/1\n  /a/2\n"
            "  /a/3\n  /a/4\n  /a/5");

  EXPECT_EQ(check_delete_scope(five, {}).error(),
            "delete refused: no scan roots supplied (scope check cannot run)");
  // No roots either, yet no refusal: having nothing to delete is settled first.
  EXPECT_TRUE(check_delete_scope({}, {}).has_value());
  const std::vector<std::string> inside{"/photos/a.jpg", "/photos/b/c.jpg"};
  EXPECT_TRUE(check_delete_scope(inside, roots).has_value());
}

}  // namespace
}  // namespace zeph_core::action
