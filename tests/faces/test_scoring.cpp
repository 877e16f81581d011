// Scoring, dimensions, texts and the registry of the target faces.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "faces/velto_lib.h"

namespace quorvalix {
namespace {

const TTargetFaceBase& Face(const char* tag) {
    const TTargetFaceBase* f = FindTargetFace(tag);
    if (!f) throw std::runtime_error(std::string("no face ") + tag);
    return *f;
}

TEST(ShotResultRec, CreateFromTenthsClampsToScoringRange) {
    struct Case {
        int32_t in;
        int32_t i, t;
    } cases[] = {{5, 0, 0},    {9, 0, 0},   {10, 1, 0}, {97, 9, 7},         {109, 10, 9},     {110, 10, 9},
                 {115, 10, 9}, {-40, 0, 0}, {0, 0, 0},  {INT32_MAX, 10, 9}, {INT32_MIN, 0, 0}};
    for (const Case& c : cases) {
        const TShotResultRec r = TShotResultRec::Create(c.in);
        EXPECT_EQ(r, (TShotResultRec{c.i, c.t, 0})) << c.in;
    }
}

TEST(ShotResultRec, CreateFromPartsAndTextAndBack) {
    EXPECT_EQ(TShotResultRec::Create(-3, -1), (TShotResultRec{0, 0, 0}));
    EXPECT_EQ(TShotResultRec::Create(9, 4), (TShotResultRec{9, 4, 0}));
    struct Case {
        const char* text;
        int32_t i, t;
    } cases[] = {{"9", 9, 0},           {" 10.4 ", 10, 4}, {"7.0", 7, 0}, {"abc", 0, 0},   {"9.x", 0, 0},
                 {"x.5", 0, 0},         {"", 0, 0},        {".5", 0, 0},  {"1.2.3", 0, 0}, {"+8", 8, 0},
                 {"99999999999", 0, 0}, {"\t6\r\n", 6, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(TShotResultRec::Create(std::string_view(c.text)), (TShotResultRec{c.i, c.t, 0})) << c.text;

    EXPECT_EQ(TShotResultRec::Create(97).ToString(), "9.7");
    EXPECT_EQ(TShotResultRec::Create(90).ToString(), "9");
    EXPECT_EQ(TShotResultRec::Create(90).ToStringT(), "9.0");
    EXPECT_EQ(TShotResultRec::Create(97).ToStringI(), "9");
    EXPECT_EQ(TShotResultRec::Create(97).Result10(), 97);
    TShotResultRec r{10, 9, 1};
    r.Miss();
    EXPECT_EQ(r, TShotResultRec{});
}

// Published ring diameters (mm) of the international rules, outermost ring first.
struct PublishedRings {
    const char* tag;
    int firstRing;
    std::vector<double> diameters;  // ring firstRing .. 10
};
const PublishedRings kPublished[] = {
    {"AP10", 1, {155.5, 139.5, 123.5, 107.5, 91.5, 75.5, 59.5, 43.5, 27.5, 11.5}},
    {"AR10", 1, {45.5, 40.5, 35.5, 30.5, 25.5, 20.5, 15.5, 10.5, 5.5, 0.5}},
    {"SBR50", 1, {154.4, 138.4, 122.4, 106.4, 90.4, 74.4, 58.4, 42.4, 26.4, 10.4}},
    {"SBP50", 1, {500, 450, 400, 350, 300, 250, 200, 150, 100, 50}},
    {"SP25", 1, {500, 450, 400, 350, 300, 250, 200, 150, 100, 50}},
    {"RFP25", 5, {500, 420, 340, 260, 180, 100}},
};

TEST(RingFaces, RingDiametersMatchPublishedRules) {
    for (const PublishedRings& p : kPublished) {
        const TTargetFaceBase& f = Face(p.tag);
        for (size_t k = 0; k < p.diameters.size(); ++k) {
            const int ring = p.firstRing + int(k);
            EXPECT_NEAR(f.GetRingSize(ring), p.diameters[k], 1e-9) << p.tag << " ring " << ring;
        }
        // Outside the ring range: the larger blank side.
        EXPECT_EQ(f.GetRingSize(p.firstRing - 1), std::max(f.BlankWidth(), f.BlankHeight())) << p.tag;
        EXPECT_EQ(f.GetRingSize(11), std::max(f.BlankWidth(), f.BlankHeight())) << p.tag;
    }
    // Black aiming areas: 7 ring of the air pistol, 4 ring of the air rifle, 7 ring of the pistol faces.
    EXPECT_EQ(Face("AP10").BlackSize(), 59.5);
    EXPECT_EQ(Face("AR10").BlackSize(), 30.5);
    EXPECT_EQ(Face("SBP50").BlackSize(), 200);
    EXPECT_EQ(Face("RFP25").BlackSize(), 500);
}

// Scoring by the edge of the hole: a hole that just touches ring n from outside scores n.0,
// one a little further out scores less. Computed from the published diameters, not the code.
TEST(RingFaces, HoleTouchingPublishedRingScoresThatRing) {
    for (const PublishedRings& p : kPublished) {
        const TTargetFaceBase& f = Face(p.tag);
        const double b = f.Caliber() / 2;
        for (size_t k = 0; k < p.diameters.size(); ++k) {
            const int ring = p.firstRing + int(k);
            const double edge = p.diameters[k] / 2 + b;
            const TShotResultRec on = f.GetShotResult(edge, 0);
            EXPECT_EQ(on.I, ring) << p.tag << " ring " << ring;
            EXPECT_EQ(on.T, 0) << p.tag << " ring " << ring;
            const TShotResultRec out = f.GetShotResult(0, -(edge + 0.05));
            EXPECT_LT(out.Result10(), ring * 10) << p.tag << " ring " << ring;
            EXPECT_GE(out.Result10(), ring == p.firstRing ? 0 : (ring - 1) * 10) << p.tag << " ring " << ring;
        }
    }
}

struct ScoreCase {
    const char* tag;
    double x, y;
    int32_t i, t, x10;
    const char* text;
};

TEST(RingFaces, ScoringTable) {
    const ScoreCase cases[] = {
        // Air pistol: 8 mm per point, inner ten up to 4.75 mm.
        {"AP10", 0, 0, 10, 9, 1, "10.9"},
        {"AP10", 4.75, 0, 10, 4, 1, "10.4"},
        {"AP10", 4.76, 0, 10, 4, 0, "10.4"},
        {"AP10", 8, 0, 10, 0, 0, "10.0"},
        {"AP10", 8.1, 0, 9, 9, 0, "9.9"},
        {"AP10", 3, -4, 10, 3, 0, "10.3"},
        {"AP10", 80, 0, 1, 0, 0, "1.0"},
        {"AP10", 80.1, 0, 0, 0, 0, "0.0"},
        {"AP10", 0, 1e300, 0, 0, 0, "0.0"},
        {"AP10", 84, 84, 0, 0, 0, "0.0"},  // corner of the blank
        // Air rifle: 2.5 mm per point, inner ten up to 2 mm.
        {"AR10", 2, 0, 10, 2, 1, "10.2"},
        {"AR10", 0, 2.01, 10, 1, 0, "10.1"},
        {"AR10", 25, 0, 1, 0, 0, "1.0"},
        {"AR10", 25.01, 0, 0, 0, 0, "0.0"},
        // Small-bore rifle: never an inner ten.
        {"SBR50", 0, 0, 10, 9, 0, "10.9"},
        {"SBR50", 8, 0, 10, 0, 0, "10.0"},
        {"SBR50", 80.1, 0, 0, 0, 0, "0.0"},
        // Pistol faces: the ten is 25 mm wide, the hole's own radius counts.
        {"SBP50", 0, 0, 10, 9, 0, "10.9"},
        {"SBP50", 22.2, 0, 10, 2, 0, "10.2"},
        {"SBP50", 252.8, 0, 1, 0, 0, "1.0"},
        {"SBP50", 253, 0, 0, 0, 0, "0.0"},
        {"SP25", 0, 27.8, 10, 0, 0, "10.0"},
        // Rapid fire: rings 5 to 10 only.
        {"RFP25", 0, 0, 10, 9, 0, "10.9"},
        {"RFP25", 52.8, 0, 10, 0, 0, "10.0"},
        {"RFP25", 252.8, 0, 5, 0, 0, "5.0"},
        {"RFP25", 253, 0, 0, 0, 0, "0.0"},
        {"RFP25", 0, -270, 0, 0, 0, "0.0"},
        // Target #4: whole points, 50 mm per ring, upper corners outside the scoring area.
        {"PM25", 0, 0, 10, 0, 0, "10"},
        {"PM25", 49.9, 0, 10, 0, 0, "10"},
        {"PM25", 50, 0, 9, 0, 0, "9"},
        {"PM25", 0, 249, 6, 0, 0, "6"},
        {"PM25", 0, 260, 0, 0, 0, "0"},
        {"PM25", 240, 240, 0, 0, 0, "0"},
        {"PM25", 120, 80, 0, 0, 0, "0"},
        {"PM25", 110, 80, 8, 0, 0, "8"},
        {"PM25", 249, -249, 0, 0, 0, "0"},  // r >= 250 inside the square
        {"NULL", 0, 0, 0, 0, 0, "0"},
        {"NULL", 500, 0, 0, 0, 0, "0"},
    };
    for (const ScoreCase& c : cases) {
        const TTargetFaceBase& f = Face(c.tag);
        EXPECT_EQ(f.GetShotResult(c.x, c.y), (TShotResultRec{c.i, c.t, c.x10}))
            << c.tag << " at " << c.x << "," << c.y;
        EXPECT_EQ(f.GetResultStr(c.x, c.y), c.text) << c.tag << " at " << c.x << "," << c.y;
    }
    EXPECT_EQ(Face("AP10").GetShotResult(NAN, 0), TShotResultRec{});
}

TEST(Faces, FormatResultStrFollowsTenths) {
    EXPECT_EQ(Face("PM25").FormatResultStr(97), "9");
    EXPECT_EQ(Face("AP10").FormatResultStr(97), "9.7");
    EXPECT_EQ(Face("AP10").FormatResultStr(100), "10.0");
}

TEST(ArcheryFaces, ScoringTable) {
    const ScoreCase cases[] = {
        // A hit in the very centre is a 10 like the rest of the inner gold.
        {"FITA122", 0, 0, 10, 0, 0, "10"},
        {"FITA122", 0.001, 0, 10, 0, 0, "10"},
        {"FITA122", 61, 0, 10, 0, 0, "10"},
        {"FITA122", 62, 0, 9, 0, 0, "9"},
        {"FITA122", 0, -610, 1, 0, 0, "1"},
        {"FITA122", 610.01, 0, 0, 0, 0, "0"},
        {"FITA80", 21, 0, 10, 0, 0, "10"},
        {"FITA80", 41, 0, 9, 0, 0, "9"},
        {"FITA80", 400, 0, 1, 0, 0, "1"},
        {"FITA80", 401, 0, 0, 0, 0, "0"},
        // Compound: the 10 is the inner ten, the rest of the old 10 ring scores 9.
        {"FITA80C", 20, 0, 10, 0, 0, "10"},
        {"FITA80C", 21, 0, 9, 0, 0, "9"},
        {"FITA80C", 0, 80, 9, 0, 0, "9"},
        {"FITA80C", 81, 0, 8, 0, 0, "8"},
        {"FITA80C", 400, 0, 1, 0, 0, "1"},
        {"FITA80C", 400.5, 0, 0, 0, 0, "0"},
        {"FITA40", 20, 0, 10, 0, 0, "10"},
        {"FITA40", 200, 0, 1, 0, 0, "1"},
        {"FITA40", 201, 0, 0, 0, 0, "0"},
    };
    for (const ScoreCase& c : cases) {
        const TTargetFaceBase& f = Face(c.tag);
        EXPECT_EQ(f.GetShotResult(c.x, c.y), (TShotResultRec{c.i, c.t, c.x10}))
            << c.tag << " at " << c.x << "," << c.y;
        EXPECT_EQ(f.GetResultStr(c.x, c.y), c.text) << c.tag << " at " << c.x << "," << c.y;
    }
}

TEST(ArcheryFaces, DimensionsAndCompoundFlag) {
    struct Case {
        const char* tag;
        double ring1, ring10, innerTen;
        bool compound;
    } cases[] = {{"FITA122", 1220, 122, 61, false},
                 {"FITA80", 800, 80, 40, false},
                 {"FITA80C", 800, 80, 40, true},
                 {"FITA40", 400, 40, 20, false}};
    for (const Case& c : cases) {
        const auto& f = dynamic_cast<const TFITACustomTarget&>(Face(c.tag));
        EXPECT_DOUBLE_EQ(f.GetRingSize(1), c.ring1) << c.tag;
        EXPECT_DOUBLE_EQ(f.GetRingSize(10), c.ring10) << c.tag;
        EXPECT_DOUBLE_EQ(f.GetRingSize(10.5), c.innerTen) << c.tag;
        EXPECT_DOUBLE_EQ(f.GetRingSize(0.5), f.BlankWidth()) << c.tag;
        EXPECT_EQ(f.IsCompound(), c.compound) << c.tag;
        EXPECT_EQ(f.BlueColor(), 0xE2BC00u);
        EXPECT_EQ(ColorToQColor(f.RedColor()), QColor(0xE5, 0x35, 0x2C));
    }
}

TEST(ShapeFaces, AreaCodesAndResults) {
    struct Case {
        const char* tag;
        double x, y;
        int32_t code;
        int32_t points;
        const char* text;
    } cases[] = {
        {"CHEST", 0, 0, 1, 2, "2"},          {"CHEST", 200, 100, 0, 1, "1"},
        {"CHEST", 100, 240, 1, 2, "2"},      {"CHEST", 0, 252, 0, 1, "1"},
        {"CHEST", 0, 260, 0, 0, "0"},  // off the paper
        {"CHEST_C", 0, 0, 1, 2, "2"},        {"CHEST_C", 106, 0, 0, 1, "1"},
        {"CHEST_C", 0, 146, 0, 1, "1"},      {"CHEST_C", 0, -152, 1, 2, "2"},
        {"CHEST_C", 0, -153, 0, 1, "1"},     {"CHEST_S", -105, 145, 1, 2, "2"},
        {"CHEST_S", -105.5, 0, 0, 1, "1"},   {"BELT", 0, 0, 1, 2, "2"},
        {"BELT", 200, 400, 0, 1, "1"},       {"BELT", 0, 504, 0, 1, "1"},
        {"BELT", 0, 506, 0, 0, "0"},         {"BODY", 0, 0, 1, 2, "2"},
        {"BODY", 0, 749, 1, 2, "2"},         {"BODY", 200, 700, 0, 1, "1"},
        {"BODY", 200, -600, 0, 1, "1"},      {"BODY", 150, -600, 1, 2, "2"},
        {"BODY", 0, 760, 0, 0, "0"},         {"BODY", 300, 0, 0, 0, "0"},
        {"IPSCCLASSIC", 0, 0, 5, 6, "A"},    {"IPSCCLASSIC", 100, 50, 3, 4, "C"},
        {"IPSCCLASSIC", 0, -200, 1, 2, "D"}, {"IPSCCLASSIC", 200, 0, 1, 2, "D"},
        {"IPSCCLASSIC", 0, 288, 0, 1, ""},   {"IPSCCLASSIC", 0, 400, 0, 0, ""},
        {"INTERPOL1", 0, 0, -1, 0, "0"},     {"INTERPOL1", 0, -300, -1, 0, "0"},
    };
    for (const Case& c : cases) {
        const TTargetFaceBase& f = Face(c.tag);
        EXPECT_EQ(f.GetAreaCode(c.x, c.y), c.code) << c.tag << " at " << c.x << "," << c.y;
        EXPECT_EQ(f.GetShotResult(c.x, c.y), (TShotResultRec{c.points, 0, 0}))
            << c.tag << " at " << c.x << "," << c.y;
        EXPECT_EQ(f.GetResultStr(c.x, c.y), c.text) << c.tag << " at " << c.x << "," << c.y;
    }
}

TEST(ShapeFaces, RingSizeIsTheBlankSide) {
    EXPECT_EQ(Face("CHEST").GetRingSize(3), 510);
    EXPECT_EQ(Face("BELT").GetRingSize(3), 1010);
    EXPECT_EQ(Face("BODY").GetRingSize(3), 1510);
    EXPECT_EQ(Face("IPSCCLASSIC").GetRingSize(3), 590);
    EXPECT_EQ(Face("TRAINING8").GetRingSize(3), 170);
    EXPECT_EQ(Face("PM25").GetRingSize(6), 500);
    EXPECT_EQ(Face("PM25").GetRingSize(5), 510);
}

TEST(Training8, DefaultGeometry) {
    const TTraining8Target t;
    const auto& g = t.Derived();
    EXPECT_DOUBLE_EQ(g.RX, 25);
    EXPECT_DOUBLE_EQ(g.RI, 15);
    EXPECT_DOUBLE_EQ(g.RO, 35);
    EXPECT_DOUBLE_EQ(g.X0, 10);
    EXPECT_DOUBLE_EQ(g.X3, 10);
    EXPECT_DOUBLE_EQ(g.Y3, 0);
    EXPECT_DOUBLE_EQ(g.X2, -10);
    EXPECT_DOUBLE_EQ(g.Y2, 0);
    struct Case {
        double x, y;
        int32_t code;
    } cases[] = {{0, 0, 0},    {25, 0, -1},   {-25, 0, -1}, {50, 0, 0},    {-50, 0, 0},
                 {59.9, 0, 0}, {60.1, 0, -1}, {25, 30, 0},  {-25, -30, 0}, {25, 14, -1},
                 {25, 36, -1}, {0, 30, -1},   {40, 0, 0},   {9.5, 0, 0},   {10.5, 0, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(t.GetAreaCode(c.x, c.y), c.code) << c.x << "," << c.y;
    EXPECT_EQ(t.GetShotResult(50, 0), (TShotResultRec{1, 0, 0}));
    EXPECT_EQ(t.GetShotResult(25, 0), TShotResultRec{});
    EXPECT_EQ(t.GetShotResult(90, 0), TShotResultRec{});  // off the paper
}

TEST(Training8, WideBaseCutsTheInnerTriangle) {
    TTraining8Target t;
    t.SetBase(60);
    const auto& g = t.Derived();
    EXPECT_DOUBLE_EQ(g.RX, 30);
    EXPECT_DOUBLE_EQ(g.X0, 12);
    EXPECT_DOUBLE_EQ(g.a3, 12.5);
    EXPECT_DOUBLE_EQ(g.X3, 17.5);
    EXPECT_NEAR(g.Y3, std::sqrt(15.0 * 15 - 12.5 * 12.5), 1e-12);
    EXPECT_NEAR(g.X2, 30 - 35.0 * 50 / 60, 1e-12);
    // In the band by distance (d = 16 from the centre) but inside the inner triangle.
    EXPECT_EQ(t.GetAreaCode(14, 0), -1);
    EXPECT_EQ(t.GetAreaCode(-14, 0), -1);
    EXPECT_EQ(t.GetAreaCode(11, 0), 0);
    EXPECT_EQ(t.GetAreaCode(16, 4), -1);
}

TEST(Training8, SettersRejectValuesWithoutFigure) {
    TTraining8Target t;
    t.SetThickness(25);  // not smaller than Radius
    EXPECT_EQ(t.Thickness(), 10);
    t.SetThickness(-1);
    EXPECT_EQ(t.Thickness(), 10);
    t.SetThickness(5);
    EXPECT_EQ(t.Thickness(), 5);
    EXPECT_DOUBLE_EQ(t.Derived().RI, 20);
    t.SetBase(0);
    t.SetBase(NAN);
    EXPECT_EQ(t.Base(), 50);
    t.SetRadius(4);  // would leave the thickness larger than the radius
    EXPECT_EQ(t.Radius(), 25);
    t.SetRadius(30);
    EXPECT_DOUBLE_EQ(t.Derived().RO, 35);
    // Circles that overlap give a flat inner triangle instead of NaN.
    t.SetBase(40);
    EXPECT_FALSE(std::isnan(t.Derived().Y3));
    EXPECT_FALSE(std::isnan(t.Derived().Y2));
}

TEST(Registry, HoldsTheCatalogueInOrder) {
    const char* tags[] = {"AP10",      "AR10",   "SBR50",   "SBP50",   "SP25",        "PM25",    "RFP25",
                          "TRAINING8", "CHEST",  "BELT",    "BODY",    "IPSCCLASSIC", "FITA122", "FITA80",
                          "FITA80C",   "FITA40", "CHEST_C", "CHEST_S", "INTERPOL1",   "NULL"};
    const char* classes[] = {"TAPTarget",      "TARTarget",     "TSBRTarget",       "TSBPTarget",
                             "TSPTarget",      "TPMTarget",     "TRFPTarget",       "TTraining8Target",
                             "TChestTarget",   "TBeltTarget",   "TBodyTarget",      "TIPSCClassicTarget",
                             "TFITA122Target", "TFITA80Target", "TFITA80CTarget",   "TFITA40Target",
                             "TChestCTarget",  "TChestSTarget", "TInterpol1Target", "TNullTarget"};
    const int32_t types[] = {1,       2,       3,       4,       5,       6,       7,
                             0x20001, 0x20002, 0x20005, 0x20006, 0x20007, 0x10001, 0x10002,
                             0x101,   0x10003, 0x20003, 0x20004, 0x20000, 0};
    const auto& faces = TargetFaces();
    ASSERT_EQ(faces.size(), 20u);
    for (size_t i = 0; i < faces.size(); ++i) {
        EXPECT_EQ(faces[i].tag, tags[i]);
        EXPECT_EQ(faces[i].face->Tag(), tags[i]);
        EXPECT_EQ(faces[i].face->ClassName(), classes[i]);
        EXPECT_EQ(faces[i].face->TargetType(), types[i]) << tags[i];
        EXPECT_EQ(FindTargetFace(tags[i]), faces[i].face.get());
    }
    EXPECT_EQ(FindTargetFace("ap10"), nullptr);
    EXPECT_EQ(FindTargetFace(""), nullptr);
    EXPECT_EQ(&TargetFaces(), &faces);  // built once
}

TEST(Registry, IdentitiesAndShapes) {
    using platform::GuidToString;
    EXPECT_EQ(GuidToString(Face("AP10").Guid()), "{EE802967-C378-4ED8-B61A-609EC5061BBD}");
    EXPECT_EQ(GuidToString(Face("RFP25").Guid()), "{DB8FCB00-8FE1-11E2-A7F0-D6DBC2B29098}");
    EXPECT_EQ(Face("SP25").Guid(), Face("SBP50").Guid());
    EXPECT_EQ(Face("FITA80C").Guid(), Face("FITA80").Guid());
    EXPECT_NE(Face("AP10").Guid(), Face("AR10").Guid());
    for (const char* tag : {"TRAINING8", "CHEST", "IPSCCLASSIC", "NULL"})
        EXPECT_EQ(Face(tag).Guid(), GUID{}) << tag;
    EXPECT_EQ(Face("AP10").TargetShape(), 0);
    EXPECT_EQ(Face("FITA40").TargetShape(), 0x10000);
    EXPECT_EQ(Face("BODY").TargetShape(), 0x20000);
    EXPECT_EQ(Face("INTERPOL1").TargetShape(), 0x20000);

    struct Dim {
        const char* tag;
        double w, h, caliber, distance, trace, black, defaultF;
    } dims[] = {{"AP10", 170, 170, 4.5, 10, 1.0, 59.5, 15},   {"AR10", 80, 80, 4.5, 10, 0.2, 30.5, 35},
                {"SBR50", 250, 250, 5.6, 50, 1.0, 112.4, 55}, {"PM25", 510, 510, 9, 25, 2.0, 0, 1},
                {"BELT", 510, 1010, 9, 25, 2.0, 0, 1},        {"IPSCCLASSIC", 460, 590, 9, 25, 1.0, 0, 1},
                {"FITA122", 1240, 1240, 10, 70, 2.5, 976, 0}, {"FITA80C", 820, 820, 10, 50, 2.0, 800, 0},
                {"INTERPOL1", 620, 950, 0, 25, 1.0, 0, 0},    {"NULL", 170, 170, 4.5, 10, 1.0, 59.5, 15}};
    for (const Dim& d : dims) {
        const TTargetFaceBase& f = Face(d.tag);
        EXPECT_EQ(f.BlankWidth(), d.w) << d.tag;
        EXPECT_EQ(f.BlankHeight(), d.h) << d.tag;
        EXPECT_EQ(f.Caliber(), d.caliber) << d.tag;
        EXPECT_EQ(f.Distance(), d.distance) << d.tag;
        EXPECT_EQ(f.DefaultTraceWidth(), d.trace) << d.tag;
        EXPECT_EQ(f.BlackSize(), d.black) << d.tag;
        EXPECT_EQ(f.DefaultF(), d.defaultF) << d.tag;
        EXPECT_TRUE(f.DrawScoreRings()) << d.tag;
    }
}

TEST(Texts, LookupByLanguageFallsBackToDefault) {
    const TTargetFaceBase& sbr = Face("SBR50");
    EXPECT_EQ(sbr.Name(kLangRussian), "Мелкокалиберная винтовка");
    EXPECT_EQ(sbr.Name(kLangDefault), "Small-bore rifle");
    EXPECT_EQ(sbr.Name(kLangEnglish), "Small-bore rifle");  // no entry of its own
    EXPECT_EQ(sbr.Name(0x0407), "Small-bore rifle");
    EXPECT_EQ(sbr.DistanceInfo(kLangRussian), "Дистанция 50 метров");
    EXPECT_EQ(sbr.DistanceInfo(kLangDefault), "Distance 50 meters");
    EXPECT_EQ(sbr.CaliberInfo(kLangRussian), "Калибр 5.6 мм");
    EXPECT_EQ(sbr.CaliberInfo(kLangDefault), "Caliber 5.6 mm");
    EXPECT_EQ(Face("PM25").CaliberInfo(kLangDefault), "Caliber 9 mm");
    EXPECT_EQ(Face("PM25").Name(kLangRussian), "Мишень №4");
    EXPECT_EQ(Face("FITA122").CaliberInfo(kLangDefault), "Recurve bow");
    EXPECT_EQ(Face("FITA122").CaliberInfo(kLangRussian), "Олимпийский лук");
    EXPECT_EQ(Face("FITA80C").CaliberInfo(kLangRussian), "Блочный лук");
    EXPECT_EQ(Face("FITA40").DistanceInfo(kLangDefault), "Distance 18 meters");
    EXPECT_EQ(Face("TRAINING8").Name(kLangDefault), "Training \"8\" target");
    EXPECT_EQ(Face("TRAINING8").Name(kLangRussian), "Тренировочная мишень \"8\"");
    EXPECT_EQ(Face("TRAINING8").CaliberInfo(kLangDefault), "???");
    EXPECT_EQ(Face("CHEST_C").Name(kLangRussian), "Грудная мишень №6в");
    EXPECT_EQ(Face("NULL").Name(kLangRussian), "");
    EXPECT_EQ(Face("NULL").CaliberInfo(kLangDefault), "");
    // The system-language forms pick one of the two entries.
    const std::string name = Face("AP10").Name();
    EXPECT_TRUE(name == "Air pistol" || name == "Пневматический пистолет") << name;
}

TEST(Templates, TargetNumberFourCalibrationPoints) {
    const TTargetTemplate t = Face("PM25").GetTemplate();
    const TTargetTemplate expected = {{0, 0, 1},      {350, 0, 0},    {0, 350, 0},    {-350, 0, 0},
                                      {0, -350, 0},   {125, 0, 1},    {0, 125, 1},    {-125, 0, 1},
                                      {0, -125, 1},   {125, 125, 1},  {-125, 125, 1}, {354, 354, 0},
                                      {-350, 354, 0}, {200, -200, 0}, {-200, -200, 0}};
    ASSERT_EQ(t.size(), expected.size());
    for (size_t i = 0; i < t.size(); ++i) {
        EXPECT_NEAR(t[i].x, expected[i].x, 1e-9) << i;
        EXPECT_NEAR(t[i].y, expected[i].y, 1e-9) << i;
        EXPECT_EQ(t[i].flag, expected[i].flag) << i;
    }
    EXPECT_TRUE(Face("PM25").IsTemplateRotatable());
    EXPECT_FALSE(Face("AP10").IsTemplateRotatable());
    EXPECT_TRUE(Face("AP10").GetTemplate().empty());
}

TEST(Faces, IsInsideIsTheBlank) {
    const TTargetFaceBase& belt = Face("BELT");
    EXPECT_TRUE(belt.IsInside(255, 505));
    EXPECT_TRUE(belt.IsInside(-255, -505));
    EXPECT_FALSE(belt.IsInside(255.01, 0));
    EXPECT_FALSE(belt.IsInside(0, -505.01));
    EXPECT_FALSE(belt.IsInside(NAN, 0));
}

TEST(Faces, CaliberChangesScoringOfPistolFaces) {
    TSBPTarget f;
    EXPECT_EQ(f.GetShotResult(27.8, 0), (TShotResultRec{10, 0, 0}));
    f.SetCaliber(9);
    EXPECT_EQ(f.Caliber(), 9);
    EXPECT_EQ(f.GetShotResult(29.5, 0), (TShotResultRec{10, 0, 0}));
    EXPECT_EQ(f.GetShotResult(29.6, 0).I, 9);
}

TEST(Faces, PointInPolygonEvenOdd) {
    // A square with a square hole drawn as one self-overlapping outline.
    const TPointD poly[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0},
                            {3, 3}, {7, 3},  {7, 7},   {3, 7},  {3, 3}};
    EXPECT_TRUE(PointInPolygon(poly, 1, 1));
    EXPECT_FALSE(PointInPolygon(poly, 5, 5));
    EXPECT_FALSE(PointInPolygon(poly, 11, 5));
    EXPECT_FALSE(PointInPolygon(std::span<const TPointD>(), 0, 0));
}

}  // namespace
}  // namespace quorvalix
