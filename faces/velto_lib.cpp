#include "faces/velto_lib.h"

#include <QLocale>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

namespace quorvalix {

// Fixed values of one catalogue entry. Texts left null follow the usual patterns built from the
// numbers ("Caliber 4.5 mm", "Distance 10 meters").
struct TFaceRow {
    const char* tag;
    int32_t type;
    const char* guid;  // nullptr: no identity (all zero)
    const char* nameDefault;
    const char* nameRussian;
    const char* caliberDefault;
    const char* caliberRussian;
    double distance;
    double blankWidth;
    double blankHeight;
    double caliber;
    bool fracs;
    double defaultF;
    double traceWidth;
    double blackSize;
    bool noTexts = false;  // one default entry with empty texts
};

namespace {

constexpr const char* kGuidSBP = "{BF0CCDC6-E68C-4cdb-8095-1DB0B4B168BF}";
constexpr const char* kGuidFITA80 = "{AF63F780-3EE6-11E9-BCDE-F45C89CDAE49}";
constexpr const char* kRecurve = "Recurve bow";
constexpr const char* kRecurveRu = "Олимпийский лук";

// clang-format off
const TFaceRow kAP10{"AP10", 1, "{EE802967-C378-4ed8-B61A-609EC5061BBD}", "Air pistol", "Пневматический пистолет", nullptr, nullptr, 10, 170, 170, 4.5, true, 15, 1.0, 59.5};
const TFaceRow kAR10{"AR10", 2, "{26044802-5B13-48d6-A5F8-BE777C9BED82}", "Air rifle", "Пневматическая винтовка", nullptr, nullptr, 10, 80, 80, 4.5, true, 35, 0.2, 30.5};
const TFaceRow kSBR50{"SBR50", 3, "{4225AED6-4494-4c42-970C-0733074F462A}", "Small-bore rifle", "Мелкокалиберная винтовка", nullptr, nullptr, 50, 250, 250, 5.6, true, 55, 1.0, 112.4};
const TFaceRow kSBP50{"SBP50", 4, kGuidSBP, "Free Pistol", "Мелкокалиберный пистолет", nullptr, nullptr, 50, 550, 550, 5.6, true, 55, 1.0, 200};
const TFaceRow kSP25{"SP25", 5, kGuidSBP, "Precision Pistol", "Стандартный пистолет", nullptr, nullptr, 25, 550, 550, 5.6, true, 55, 1.0, 200};
const TFaceRow kPM25{"PM25", 6, "{401BEAC6-B6AA-4D42-98C0-6431EA2E0D0F}", "Target #4", "Мишень №4", nullptr, nullptr, 25, 510, 510, 9, false, 1, 2.0, 0};
const TFaceRow kRFP25{"RFP25", 7, "{DB8FCB00-8FE1-11E2-A7F0-D6DBC2B29098}", "Rapid-fire pistol", "Скорострельный пистолет", nullptr, nullptr, 25, 550, 550, 5.6, true, 1, 1.0, 500};
const TFaceRow kTraining8{"TRAINING8", 0x20001, nullptr, "Training \"8\" target", "Тренировочная мишень \"8\"", "???", "???", 10, 170, 170, 4.5, false, 1, 1.0, 0};
const TFaceRow kChest{"CHEST", 0x20002, nullptr, "Chest target #6", "Грудная мишень №6", nullptr, nullptr, 25, 510, 510, 9, false, 1, 1.0, 0};
const TFaceRow kBelt{"BELT", 0x20005, nullptr, "Belt target #7", "Поясная мишень №7", nullptr, nullptr, 25, 510, 1010, 9, false, 1, 2.0, 0};
const TFaceRow kBody{"BODY", 0x20006, nullptr, "Body target #8", "Ростовая мишень №8", nullptr, nullptr, 25, 510, 1510, 9, false, 1, 2.0, 0};
const TFaceRow kIPSC{"IPSCCLASSIC", 0x20007, nullptr, "IPSC Classic target", "Мишень классическая МКПС", nullptr, nullptr, 25, 460, 590, 9, false, 1, 1.0, 0};
const TFaceRow kFITA122{"FITA122", 0x10001, "{ECFA6B12-3ED0-11E9-BCDE-F45C89CDAE49}", "FITA 122 cm", "FITA 122 см", kRecurve, kRecurveRu, 70, 1240, 1240, 10, false, 0, 2.5, 976};
const TFaceRow kFITA80{"FITA80", 0x10002, kGuidFITA80, "FITA 80 cm", "FITA 80 см", kRecurve, kRecurveRu, 60, 820, 820, 10, false, 0, 2.0, 640};
const TFaceRow kFITA80C{"FITA80C", 0x101, kGuidFITA80, "FITA 80C", "FITA 80C", "Compound archery", "Блочный лук", 50, 820, 820, 10, false, 0, 2.0, 800};
const TFaceRow kFITA40{"FITA40", 0x10003, "{41768B72-3EE4-11E9-BCDE-F45C89CDAE49}", "FITA 40 cm", "FITA 40 см", kRecurve, kRecurveRu, 18, 410, 410, 10, false, 0, 1.5, 320};
const TFaceRow kChestC{"CHEST_C", 0x20003, nullptr, "Chest target #6c", "Грудная мишень №6в", nullptr, nullptr, 25, 510, 510, 9, false, 1, 1.0, 0};
const TFaceRow kChestS{"CHEST_S", 0x20004, nullptr, "Chest target #4s", "Грудная мишень №4с", nullptr, nullptr, 25, 510, 510, 9, false, 1, 1.0, 0};
const TFaceRow kInterpol1{"INTERPOL1", 0x20000, "{93B48E40-42FC-11EC-A2E3-ACDE48001122}", "Target #1 (Interpol)", "Мишень №1 (Interpol)", "???", "???", 25, 620, 950, 0, false, 0, 1.0, 0};
const TFaceRow kNull{"NULL", 0, nullptr, "", "", "", "", 10, 170, 170, 4.5, false, 15, 1.0, 59.5, true};
// clang-format on

// Shortest decimal form of a dimension: 4.5, 9, 112.4.
std::string FormatNumber(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// Distance from the centre; the sum of squares is taken in extended precision.
double Dist(double x, double y) {
    const long double lx = x, ly = y;
    return static_cast<double>(std::sqrt(lx * lx + ly * ly));
}

// Truncation toward zero that stays defined for any double (NaN counts as 0).
int32_t Trunc(double v) {
    if (std::isnan(v)) return 0;
    return static_cast<int32_t>(std::trunc(std::clamp(v, -1e9, 1e9)));
}

std::optional<int32_t> ParseInt(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.front() == '+') return std::nullopt;
    int32_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ')
        s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ')
        s.remove_suffix(1);
    return s;
}

bool InTriangle(double x, double y, double x1, double y1, double x2, double y2, double x3, double y3) {
    const TPointD tri[3] = {{x1, y1}, {x2, y2}, {x3, y3}};
    return PointInPolygon(tri, x, y);
}

}  // namespace

QColor ColorToQColor(TColor c) {
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

uint16_t SystemDefaultLangID() {
    return QLocale::system().language() == QLocale::Russian ? kLangRussian : kLangEnglish;
}

bool PointInPolygon(std::span<const TPointD> poly, double x, double y) {
    bool inside = false;
    for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const TPointD& a = poly[i];
        const TPointD& b = poly[j];
        if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) inside = !inside;
    }
    return inside;
}

// ---- TShotResultRec ------------------------------------------------------------------------

TShotResultRec TShotResultRec::Create(int32_t AResult10) {
    int32_t a = AResult10;
    if (a < 10) a = 0;
    if (a >= 110) a = 109;
    return {a / 10, a % 10, 0};
}

TShotResultRec TShotResultRec::Create(int32_t AInt, int32_t ATens) {
    return {std::max(AInt, 0), std::max(ATens, 0), 0};
}

TShotResultRec TShotResultRec::Create(std::string_view AResult) {
    const std::string_view s = Trim(AResult);
    const size_t dot = s.find('.');
    if (dot == std::string_view::npos) return {ParseInt(s).value_or(0), 0, 0};
    const auto i = ParseInt(s.substr(0, dot));
    const auto t = ParseInt(s.substr(dot + 1));
    if (!i || !t) return {};
    return {*i, *t, 0};
}

std::string TShotResultRec::ToStringI() const {
    return std::to_string(I);
}
std::string TShotResultRec::ToStringT() const {
    return std::to_string(I) + "." + std::to_string(T);
}

// ---- TTargetFaceBase -----------------------------------------------------------------------

TTargetFaceBase::TTargetFaceBase(const TFaceRow& row)
    : fType(row.type),
      fTag(row.tag),
      fBlankWidth(row.blankWidth),
      fBlankHeight(row.blankHeight),
      fCaliber(row.caliber),
      fFracs(row.fracs),
      fDefaultF(row.defaultF),
      fDistance(row.distance),
      fDefaultTraceWidth(row.traceWidth),
      fBlackSize(row.blackSize) {
    if (row.guid) fGUID = platform::GuidFromString(row.guid).value();
    if (row.noTexts) {
        fTextInfo.push_back({kLangDefault, "", "", ""});
        return;
    }
    const std::string dist = FormatNumber(row.distance);
    const std::string cal = FormatNumber(row.caliber);
    fTextInfo.push_back({kLangDefault, "Distance " + dist + " meters",
                         row.caliberDefault ? row.caliberDefault : "Caliber " + cal + " mm",
                         row.nameDefault});
    fTextInfo.push_back({kLangRussian, "Дистанция " + dist + " метров",
                         row.caliberRussian ? row.caliberRussian : "Калибр " + cal + " мм", row.nameRussian});
}

TTargetFaceBase::~TTargetFaceBase() = default;

int32_t TTargetFaceBase::GetAreaCode(double, double) const {
    return -1;
}

bool TTargetFaceBase::IsInside(double x, double y) const {
    return std::fabs(x) <= fBlankWidth / 2 && std::fabs(y) <= fBlankHeight / 2;
}

std::string TTargetFaceBase::FormatResultStr(int32_t Res) const {
    std::string s = std::to_string(Res / 10);
    if (fFracs) s += "." + std::to_string(std::abs(Res % 10));
    return s;
}

std::string TTargetFaceBase::GetResultStr(double x, double y) const {
    return FormatResultStr(GetShotResult(x, y).Result10());
}

void TTargetFaceBase::SetDrawScoreRings(bool v) {
    fDrawScoreRings = v;
    Changed();
}

const TTargetTextInfo& TTargetFaceBase::TextInfo(uint16_t lid) const {
    for (size_t i = 1; i < fTextInfo.size(); ++i)
        if (fTextInfo[i].fLangID == lid) return fTextInfo[i];
    return fTextInfo.front();
}

void TTargetFaceBase::FitScale(const QRect& ARect, double& AScaleX, double& AScaleY, double W, double H) {
    if (AScaleX > 0) return;
    // A face without size keeps 1 pixel per mm rather than dividing by zero.
    const double sx = W > 0 ? ARect.width() / W : 1.0;
    const double sy = H > 0 ? ARect.height() / H : 1.0;
    if (AScaleX < 0) {
        AScaleX = sx;
        AScaleY = sy;
    } else {
        AScaleX = AScaleY = std::min(sx, sy);
    }
}

void TTargetFaceBase::EffectiveScale(const QRect& ARect, double& AScaleX, double& AScaleY) const {
    const auto [w, h] = DrawSize();
    FitScale(ARect, AScaleX, AScaleY, w, h);
}

// ---- Ring faces ----------------------------------------------------------------------------

namespace {

// Ring diameter table: ring r in [first, 10] has diameter (10 - r) * step + ten; outside that
// range the larger blank side.
double RingDiameter(double r, double first, double step, double ten, double blankW, double blankH) {
    if (r >= first && r <= 10) return (10 - r) * step + ten;
    return std::max(blankW, blankH);
}

TShotResultRec Linear(double r, double perPoint) {
    return TShotResultRec::Create(Trunc((11 - r / perPoint) * 10));
}

}  // namespace

TNullTarget::TNullTarget() : TTargetFaceBase(kNull) {}
TShotResultRec TNullTarget::GetShotResult(double, double) const {
    return TShotResultRec::Create(0, 0);
}
double TNullTarget::GetRingSize(double r) const {
    return RingDiameter(r, 1, 16, 11.5, fBlankWidth, fBlankHeight);
}

TAPTarget::TAPTarget() : TTargetFaceBase(kAP10) {}
TShotResultRec TAPTarget::GetShotResult(double x, double y) const {
    const double r = Dist(x, y);
    TShotResultRec res = Linear(r, 8);
    res.X = r <= 4.75 ? 1 : 0;
    return res;
}
double TAPTarget::GetRingSize(double r) const {
    return RingDiameter(r, 1, 16, 11.5, fBlankWidth, fBlankHeight);
}

TARTarget::TARTarget() : TTargetFaceBase(kAR10) {}
TShotResultRec TARTarget::GetShotResult(double x, double y) const {
    const double r = Dist(x, y);
    TShotResultRec res = Linear(r, 2.5);
    res.X = r <= 2 ? 1 : 0;
    return res;
}
double TARTarget::GetRingSize(double r) const {
    return RingDiameter(r, 1, 5, 0.5, fBlankWidth, fBlankHeight);
}

TSBRTarget::TSBRTarget() : TTargetFaceBase(kSBR50) {}
TShotResultRec TSBRTarget::GetShotResult(double x, double y) const {
    return Linear(Dist(x, y), 8);
}
double TSBRTarget::GetRingSize(double r) const {
    return RingDiameter(r, 1, 16, 10.4, fBlankWidth, fBlankHeight);
}

TSBPTarget::TSBPTarget() : TTargetFaceBase(kSBP50) {}
TShotResultRec TSBPTarget::GetShotResult(double x, double y) const {
    const double r = Dist(x, y);
    const double b = fCaliber / 2;
    if (b + r <= 25) return Linear(r, b + 25);
    return TShotResultRec::Create(Trunc((10 - (r - b - 25) / 25) * 10));
}
double TSBPTarget::GetRingSize(double r) const {
    return RingDiameter(r, 1, 50, 50, fBlankWidth, fBlankHeight);
}

TSPTarget::TSPTarget() : TSBPTarget(kSP25) {}

TRFPTarget::TRFPTarget() : TTargetFaceBase(kRFP25) {}
TShotResultRec TRFPTarget::GetShotResult(double x, double y) const {
    const double r = Dist(x, y);
    const double b = fCaliber / 2;
    // The face has no rings below 5: a hole that does not touch the 5 ring is a miss.
    if (!(r <= 250 + b)) return {};
    if (b + r <= 50) return Linear(r, b + 50);
    return TShotResultRec::Create(Trunc((10 - (r - b - 50) / 40) * 10));
}
double TRFPTarget::GetRingSize(double r) const {
    return RingDiameter(r, 5, 80, 100, fBlankWidth, fBlankHeight);
}

TPMTarget::TPMTarget() : TTargetFaceBase(kPM25) {}
TShotResultRec TPMTarget::GetShotResult(double x, double y) const {
    if ((y > 70 && std::fabs(x) > 115) || std::fabs(x) > 250 || std::fabs(y) > 250) return {};
    if (std::isnan(x) || std::isnan(y)) return {};
    const int32_t e = 100 - Trunc(Dist(x, y) / 50) * 10;
    return TShotResultRec::Create(e < 60 ? 0 : e);
}
double TPMTarget::GetRingSize(double r) const {
    return RingDiameter(r, 6, 100, 100, fBlankWidth, fBlankHeight);
}

TTargetTemplate TPMTarget::GetTemplate() const {
    TTargetTemplate t{{0, 0, 1}};
    for (double radius : {350.0, 125.0}) {
        const uint8_t flag = radius == 125.0 ? 1 : 0;
        t.push_back({radius, 0, flag});
        t.push_back({0, radius, flag});
        t.push_back({-radius, 0, flag});
        t.push_back({0, -radius, flag});
    }
    t.insert(t.end(),
             {{125, 125, 1}, {-125, 125, 1}, {354, 354, 0}, {-350, 354, 0}, {200, -200, 0}, {-200, -200, 0}});
    return t;
}

// ---- Archery faces -------------------------------------------------------------------------

TFITACustomTarget::TFITACustomTarget(const TFaceRow& row, double innerTen, double zone, double ringLine)
    : TTargetFaceBase(row), fInnerTenSize(innerTen), fScoringZoneSize(zone), fScoreRingThickness(ringLine) {}

TShotResultRec TFITACustomTarget::GetShotResult(double x, double y) const {
    const double r = Dist(x, y);
    const double zone = fScoringZoneSize;
    if (!(r <= zone * 10)) return {};
    if (IsCompound()) {
        if (r <= fInnerTenSize / 2) return TShotResultRec::Create(10, 0);
        if (r <= zone) return TShotResultRec::Create(9, 0);
    }
    // 10 is the highest score of an archery face, also for a hit in the very centre.
    return TShotResultRec::Create(std::min(Trunc(11 - r / zone), 10), 0);
}

double TFITACustomTarget::GetRingSize(double r) const {
    if (r < 1) return fBlankWidth;
    if (r >= 10.5) return fInnerTenSize;
    return (11 - r) * fScoringZoneSize * 2;
}

TFITA80Target::TFITA80Target() : TFITACustomTarget(kFITA80, 40, 40, 0.6) {}
TFITA80CTarget::TFITA80CTarget() : TFITA80Target(kFITA80C, 40, 40, 0.6) {}
TFITA40Target::TFITA40Target() : TFITACustomTarget(kFITA40, 20, 20, 0.3) {}
TFITA122Target::TFITA122Target() : TFITACustomTarget(kFITA122, 61, 61, 1.0) {}

// ---- Shape faces ---------------------------------------------------------------------------

TShotResultRec TCustomShapeFace::GetShotResult(double x, double y) const {
    // A hole off the paper hit nothing of the face.
    if (!IsInside(x, y)) return {};
    const int32_t code = GetAreaCode(x, y);
    if (code < 0) return {};
    return TShotResultRec::Create(code + 1, 0);
}

double TCustomShapeFace::GetRingSize(double) const {
    return fBlankWidth;
}

TTraining8Target::TTraining8Target() : TCustomShapeFace(kTraining8) {
    Recompute();
}

void TTraining8Target::Recompute() {
    Geometry& g = fG;
    g.RX = fBase / 2;
    g.R = fRadius;
    g.RI = g.R - fThickness;
    g.RO = g.R + fThickness;
    g.X0 = (1 - g.RI / g.R) * g.RX;
    g.a3 = g.R * 2 * g.RI / fBase;
    g.X3 = g.RX - g.a3;
    // Where the circles overlap the square would be negative: the triangle then has no height.
    g.Y3 = std::sqrt(std::max(0.0, g.RI * g.RI - g.a3 * g.a3));
    g.c2 = g.RO * 2 * g.R / fBase;
    g.X2 = g.RX - g.c2;
    g.Y2 = std::sqrt(std::max(0.0, g.RO * g.RO - g.c2 * g.c2));
}

void TTraining8Target::SetBase(double v) {
    if (!(v > 0) || !std::isfinite(v)) return;
    fBase = v;
    Recompute();
}

void TTraining8Target::SetRadius(double v) {
    if (!(v > fThickness) || !std::isfinite(v)) return;
    fRadius = v;
    Recompute();
}

void TTraining8Target::SetThickness(double v) {
    if (!(v >= 0 && v < fRadius)) return;
    fThickness = v;
    Recompute();
}

int32_t TTraining8Target::GetAreaCode(double x, double y) const {
    const Geometry& g = fG;
    x = std::fabs(x);
    const double d = Dist(x - g.RX, y);
    if (d > g.RO && !InTriangle(x, y, -g.X0, 0, g.X2, g.Y2, g.X2, -g.Y2)) return -1;
    if (d < g.RI) return -1;
    if (InTriangle(x, y, g.X0, 0, g.X3, g.Y3, g.X3, -g.Y3)) return -1;
    return 0;
}

TChestTarget::TChestTarget() : TCustomShapeFace(kChest) {}
int32_t TChestTarget::GetAreaCode(double x, double y) const {
    if ((y > 70 && std::fabs(x) > 115) || std::fabs(x) > 250 || std::fabs(y) > 250) return 0;
    return 1;
}

TChestCTarget::TChestCTarget() : TChestTarget(kChestC) {}
int32_t TChestCTarget::GetAreaCode(double x, double y) const {
    if (x < -105 || x > 105 || y > 145 || y < -152) return 0;
    return 1;
}

TChestSTarget::TChestSTarget() : TChestCTarget(kChestS) {}

TBeltTarget::TBeltTarget() : TCustomShapeFace(kBelt) {}
int32_t TBeltTarget::GetAreaCode(double x, double y) const {
    if ((y > 320 && std::fabs(x) > 115) || std::fabs(x) > 250 || std::fabs(y) > 500) return 0;
    return 1;
}
double TBeltTarget::GetRingSize(double) const {
    return fBlankHeight;
}

TBodyTarget::TBodyTarget()
    : TCustomShapeFace(kBody),
      fPoly{{{-115, 750},
             {115, 750},
             {115, 570},
             {250, 570},
             {250, -250},
             {125, -750},
             {-125, -750},
             {-250, -250},
             {-250, 570},
             {-115, 570}}} {}
int32_t TBodyTarget::GetAreaCode(double x, double y) const {
    return PointInPolygon(fPoly, x, y) ? 1 : 0;
}
double TBodyTarget::GetRingSize(double) const {
    return fBlankHeight;
}

TIPSCClassicTarget::TIPSCClassicTarget()
    : TCustomShapeFace(kIPSC),
      fA{{{-25, 260}, {25, 260}, {75, 95}, {75, 10}, {25, -65}, {-25, -65}, {-75, 10}, {-75, 95}}},
      fC{{{-75, 285}, {75, 285}, {150, 95}, {150, -50}, {50, -165}, {-50, -165}, {-150, -50}, {-150, 95}}},
      fD{{{-75, 285}, {75, 285}, {225, 95}, {225, -95}, {75, -285}, {-75, -285}, {-225, -95}, {-225, 95}}},
      fO{{{-80, 290},
          {80, 290},
          {230, 100},
          {230, -100},
          {80, -290},
          {-80, -290},
          {-230, -100},
          {-230, 100}}} {}

int32_t TIPSCClassicTarget::GetAreaCode(double x, double y) const {
    if (PointInPolygon(fA, x, y)) return 5;
    if (PointInPolygon(fC, x, y)) return 3;
    if (PointInPolygon(fD, x, y)) return 1;
    return 0;
}

double TIPSCClassicTarget::GetRingSize(double) const {
    return fBlankHeight;
}

std::string TIPSCClassicTarget::GetResultStr(double x, double y) const {
    switch (GetAreaCode(x, y)) {
        case 5:
            return "A";
        case 3:
            return "C";
        case 1:
            return "D";
        default:
            return "";
    }
}

void TCustomSVGTarget::Changed() {
    fSVG = SVGText();
}

TInterpol1Target::TInterpol1Target() : TCustomSVGTarget(kInterpol1) {
    Changed();
}

// ---- Registry ------------------------------------------------------------------------------

namespace {

template <class T>
TTargetFaceEntry Make() {
    auto face = std::make_unique<T>();
    std::string tag = face->Tag();
    return {std::move(tag), std::move(face)};
}

}  // namespace

const std::vector<TTargetFaceEntry>& TargetFaces() {
    // Built on first use (thread-safe) and freed at program end in reverse order of creation.
    static const std::vector<TTargetFaceEntry> faces = [] {
        std::vector<TTargetFaceEntry> v;
        v.push_back(Make<TAPTarget>());
        v.push_back(Make<TARTarget>());
        v.push_back(Make<TSBRTarget>());
        v.push_back(Make<TSBPTarget>());
        v.push_back(Make<TSPTarget>());
        v.push_back(Make<TPMTarget>());
        v.push_back(Make<TRFPTarget>());
        v.push_back(Make<TTraining8Target>());
        v.push_back(Make<TChestTarget>());
        v.push_back(Make<TBeltTarget>());
        v.push_back(Make<TBodyTarget>());
        v.push_back(Make<TIPSCClassicTarget>());
        v.push_back(Make<TFITA122Target>());
        v.push_back(Make<TFITA80Target>());
        v.push_back(Make<TFITA80CTarget>());
        v.push_back(Make<TFITA40Target>());
        v.push_back(Make<TChestCTarget>());
        v.push_back(Make<TChestSTarget>());
        v.push_back(Make<TInterpol1Target>());
        v.push_back(Make<TNullTarget>());
        return v;
    }();
    return faces;
}

TTargetFaceBase* FindTargetFace(std::string_view tag) {
    for (const TTargetFaceEntry& e : TargetFaces())
        if (e.tag == tag) return e.face.get();
    return nullptr;
}

}  // namespace quorvalix
