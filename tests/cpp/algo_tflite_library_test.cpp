/*
 * Tests how the TensorFlow Lite C library is found and loaded. load_c_library tries candidate
 * paths in order and stops at the first that opens, which loads only if it has every needed
 * function. Otherwise it returns a text naming the library and each place tried.
 * default_library_candidates gives the executable's directory and then the bare name, and
 * ScopedLibraryCandidates replaces that list for a scope. The predictor factory loads through
 * those candidates and keeps the library loaded while the predictor lives.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "algo/interpreter/tflite/c_library.hpp"
#include "algo/interpreter/tflite/predictor.hpp"
#include "tflite_fake_support.hpp"

namespace tolvo_sdk::algo::tflite {
namespace {

using testing::kFakeTfliteIncompletePath;
using testing::kFakeTflitePath;

// A path and a bare name that no loader can open, covering both kinds of candidate.
const std::string kAbsentPath = "/nonexistent/tolvo/libtensorflowlite_c.so";
const std::string kAbsentName = "libtolvo_absent_tflite_c.so";

TEST(TfliteLibrary, NotFoundAnywhereNamesTheLibraryAndEveryPlaceTried) {
    auto library = load_c_library(std::vector{kAbsentPath, kAbsentName});
    ASSERT_FALSE(library.ok());
    const auto& text = library.error();
    // The text must start with the library name and the first path tried, and name the second
    // after a semicolon; the loader's own reasons in between are not compared.
    EXPECT_EQ(text.rfind("cannot load libtensorflowlite_c.so: " + kAbsentPath + ": ", 0), 0u) << text;
    EXPECT_NE(text.find("; " + kAbsentName + ": "), std::string::npos) << text;
}

TEST(TfliteLibrary, MissingFunctionIsNamedWithTheFileThatLacksIt) {
    auto library = load_c_library(std::vector{kFakeTfliteIncompletePath});
    ASSERT_FALSE(library.ok());
    // A file that opens but lacks a function is named together with that function.
    EXPECT_EQ(library.error(),
              "libtensorflowlite_c.so at " + kFakeTfliteIncompletePath + " lacks TfLiteTensorData");
}

struct SearchOrder {
    const char* name;
    std::vector<std::string> candidates;
    bool loads;
};

class TfliteLibrarySearch : public ::testing::TestWithParam<SearchOrder> {};

// The first candidate that opens decides: later ones are not tried, even when it lacks a
// function.
TEST_P(TfliteLibrarySearch, UsesTheFirstCandidateThatOpens) {
    const auto& param = GetParam();
    auto library = load_c_library(param.candidates);
    EXPECT_EQ(library.ok(), param.loads) << (library.ok() ? "" : library.error());
}

// Absent paths are skipped, but IncompleteThenFake fails because the incomplete file opens first
// and ends the search; an empty list loads nothing.
INSTANTIATE_TEST_SUITE_P(
    Candidates, TfliteLibrarySearch,
    ::testing::Values(SearchOrder{"AbsentThenFake", {kAbsentPath, kFakeTflitePath}, true},
                      SearchOrder{"FakeThenIncomplete", {kFakeTflitePath, kFakeTfliteIncompletePath}, true},
                      SearchOrder{"IncompleteThenFake", {kFakeTfliteIncompletePath, kFakeTflitePath}, false},
                      SearchOrder{"Nothing", {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TfliteLibrary, LooksBesideTheExecutableFirstThenOnTheLoadersSearchPath) {
    // /proc/self/exe resolves to the running test binary on Linux, and canonical resolves symlinks
    // on both sides of the comparison.
    const auto executable_dir = std::filesystem::canonical("/proc/self/exe").parent_path();
    const auto candidates = default_library_candidates();
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(std::filesystem::canonical(std::filesystem::path(candidates[0]).parent_path()), executable_dir);
    EXPECT_EQ(std::filesystem::path(candidates[0]).filename(), "libtensorflowlite_c.so");
    // The bare name is left to the dynamic loader's own search path.
    EXPECT_EQ(candidates[1], "libtensorflowlite_c.so");
}

TEST(TfliteLibrary, ScopedCandidatesReplaceTheDefaultsAndNestedScopesRestoreInTurn) {
    const auto defaults = default_library_candidates();
    {
        ScopedLibraryCandidates outer({kAbsentPath});
        // Each scope's list replaces the one in effect, and leaving a scope brings back the one
        // before it, down to the defaults.
        EXPECT_EQ(default_library_candidates(), std::vector{kAbsentPath});
        {
            ScopedLibraryCandidates inner({kFakeTflitePath});
            EXPECT_EQ(default_library_candidates(), std::vector{kFakeTflitePath});
        }
        EXPECT_EQ(default_library_candidates(), std::vector{kAbsentPath});
    }
    EXPECT_EQ(default_library_candidates(), defaults);
}

TEST(TfliteLibrary, PublicFactoryReportsAMissingLibraryAsItsFailureText) {
    ScopedLibraryCandidates nowhere({kAbsentPath, kAbsentName});
    // The failure comes from loading the library, so the model's content does not matter here.
    const std::vector<std::uint8_t> model(16, 1);
    auto predictor = create_native_predictor(model);
    ASSERT_FALSE(predictor.ok());
    EXPECT_EQ(predictor.error().rfind("cannot load libtensorflowlite_c.so: ", 0), 0u) << predictor.error();
}

// The predictor holds the library open while it lives and lets go of it afterwards, so the
// loader's reference neither leaks nor ends early. Nothing else in the test holds the fake.
TEST(TfliteLibrary, PredictorKeepsTheLibraryLoadedForItsLifetimeOnly) {
    // Guards the final check: if the fake were already loaded, its unloading could not be
    // observed.
    ASSERT_FALSE(testing::is_loaded(kFakeTflitePath)) << "another test left the fake open";
    ScopedLibraryCandidates fake_only({kAbsentPath, kFakeTflitePath});
    const std::vector<std::uint8_t> model(16, 1);
    {
        auto predictor = create_native_predictor(model);
        ASSERT_TRUE(predictor.ok()) << predictor.error();
        EXPECT_TRUE(testing::is_loaded(kFakeTflitePath));
        // Zeros are enough, because only the run's success and its two outputs are checked.
        const std::vector<float> input(3840, 0.0f);
        auto outputs = (*predictor)->run(input);
        ASSERT_TRUE(outputs.ok()) << outputs.error();
        EXPECT_EQ(outputs->size(), 2u);
    }
    // Leaving the scope destroys the predictor, which must drop the last reference to the library.
    EXPECT_FALSE(testing::is_loaded(kFakeTflitePath));
}

}  // namespace
}  // namespace tolvo_sdk::algo::tflite
