#pragma once

// Catalogue of target faces: identity, dimensions, texts in two languages, scoring and drawing.
// Coordinates are millimetres on the face, origin at the face centre, x to the right, y upwards;
// distances are metres. Faces are shared objects of the registry: their setters are not meant
// to be called while another thread scores or draws with the same face.

#include <QColor>
#include <QRect>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/guid.h"

class QPainter;
class QPainterPath;

namespace quorvalix {

using platform::GUID;

// Windows colour value, 0x00BBGGRR.
using TColor = uint32_t;
QColor ColorToQColor(TColor c);

// Language ids of the face texts.
constexpr uint16_t kLangDefault = 0;
constexpr uint16_t kLangEnglish = 1033;
constexpr uint16_t kLangRussian = 1049;
// The language of the running system: kLangRussian for a Russian locale, else kLangEnglish.
uint16_t SystemDefaultLangID();

// One scored shot: whole points, tenths and the inner-ten mark.
struct TShotResultRec {
    int32_t I = 0;
    int32_t T = 0;
    int32_t X = 0;

    // From a result in tenths, clamped to 1.0 .. 10.9 (below 1.0 gives 0.0).
    static TShotResultRec Create(int32_t AResult10);
    static TShotResultRec Create(int32_t AInt, int32_t ATens);
    // From "9" or "9.7" (surrounding blanks ignored); unreadable text gives 0.0.
    static TShotResultRec Create(std::string_view AResult);

    void Miss() { *this = {}; }
    void Clear() { *this = {}; }
    int32_t Result10() const { return I * 10 + T; }
    std::string ToString() const { return T > 0 ? ToStringT() : ToStringI(); }
    std::string ToStringI() const;
    std::string ToStringT() const;
    friend bool operator==(const TShotResultRec&, const TShotResultRec&) = default;
};

struct TTargetTextInfo {
    uint16_t fLangID = 0;  // 0 for the default entry
    std::string fDistanceInfo;
    std::string fCaliberInfo;
    std::string fName;

    const std::string& DistanceInfo() const { return fDistanceInfo; }
    const std::string& CaliberInfo() const { return fCaliberInfo; }
    const std::string& Name() const { return fName; }
};

struct TTargetTemplateItem {
    double x = 0;
    double y = 0;
    uint8_t flag = 0;
    friend bool operator==(const TTargetTemplateItem&, const TTargetTemplateItem&) = default;
};
using TTargetTemplate = std::vector<TTargetTemplateItem>;

struct TPointD {
    double x = 0;
    double y = 0;
};

// Even-odd rule; points exactly on an edge may fall either way.
bool PointInPolygon(std::span<const TPointD> poly, double x, double y);

// Fixed values of one catalogue entry (defined with the catalogue).
struct TFaceRow;

class TTargetFaceBase {
  public:
    virtual ~TTargetFaceBase();
    TTargetFaceBase(const TTargetFaceBase&) = delete;
    TTargetFaceBase& operator=(const TTargetFaceBase&) = delete;

    virtual void Changed() {}
    virtual int32_t GetAreaCode(double x, double y) const;
    virtual TTargetTemplate GetTemplate() const { return {}; }
    virtual bool IsTemplateRotatable() const { return false; }

    // Draws the face centred in ARect. AScaleX/AScaleY are pixels per mm: negative stretches the
    // face over the rectangle, 0 fits it uniformly, positive is used as given. FgColor is the
    // colour of lines and black areas, BkColor the paper's.
    virtual void DrawTarget(QPainter& ACanvas, const QRect& ARect, double AScaleX, double AScaleY,
                            const QColor& FgColor, const QColor& BkColor) const = 0;
    // A hole of Caliber diameter at (X, Y) with the painter's current pen and brush, centred at
    // the rectangle's integer centre plus the rounded (half to even) offset. Pass the scales given
    // to DrawTarget: the fit modes (0, negative) resolve the same way here.
    virtual void DrawBreach(QPainter& ACanvas, const QRect& ARect, double AScaleX, double AScaleY, double X,
                            double Y) const;
    virtual TShotResultRec GetShotResult(double x, double y) const = 0;
    // Diameter in mm of ring number r.
    virtual double GetRingSize(double r) const = 0;
    virtual bool IsInside(double x, double y) const;
    virtual std::string GetResultStr(double x, double y) const;

    std::string FormatResultStr(int32_t Res) const;
    // The pixels per mm DrawTarget ends up using for the given request.
    void EffectiveScale(const QRect& ARect, double& AScaleX, double& AScaleY) const;

    const GUID& Guid() const { return fGUID; }
    int32_t TargetType() const { return fType; }
    int32_t TargetShape() const { return fType & 0xFF0000; }
    const std::string& Tag() const { return fTag; }
    double BlankWidth() const { return fBlankWidth; }
    double BlankHeight() const { return fBlankHeight; }
    double Caliber() const { return fCaliber; }
    void SetCaliber(double v) { fCaliber = v; }
    double DefaultF() const { return fDefaultF; }
    double Distance() const { return fDistance; }
    bool DrawScoreRings() const { return fDrawScoreRings; }
    void SetDrawScoreRings(bool v);
    double DefaultTraceWidth() const { return fDefaultTraceWidth; }
    double BlackSize() const { return fBlackSize; }
    // Class name as the catalogue knows it, e.g. "TAPTarget".
    virtual std::string_view ClassName() const = 0;

    std::string Name() const { return Name(SystemDefaultLangID()); }
    std::string DistanceInfo() const { return DistanceInfo(SystemDefaultLangID()); }
    std::string CaliberInfo() const { return CaliberInfo(SystemDefaultLangID()); }
    std::string Name(uint16_t lid) const { return TextInfo(lid).fName; }
    std::string DistanceInfo(uint16_t lid) const { return TextInfo(lid).fDistanceInfo; }
    std::string CaliberInfo(uint16_t lid) const { return TextInfo(lid).fCaliberInfo; }

  protected:
    explicit TTargetFaceBase(const TFaceRow& row);

    // The entry for lid: the first one after the default entry with that id, else the default.
    const TTargetTextInfo& TextInfo(uint16_t lid) const;
    // Size in mm that the drawing fits into the rectangle: ring 1 unless a face says otherwise.
    virtual std::pair<double, double> DrawSize() const { return {GetRingSize(1), GetRingSize(1)}; }
    static void FitScale(const QRect& ARect, double& AScaleX, double& AScaleY, double W, double H);

    // Drawing shared by the ring faces.
    struct RingStyle {
        int firstRing = 1;         // lowest ring drawn
        double innerTenSize = 0;   // diameter of a drawn inner-ten ring, 0 for none
        bool tenIsDot = false;     // the ten is a paper-coloured dot
        int lastNumberedRing = 8;  // ring numbers are printed from firstRing to this one
    };
    void DrawRingFace(QPainter& ACanvas, const QRect& ARect, double AScaleX, double AScaleY,
                      const QColor& FgColor, const QColor& BkColor, const RingStyle& style) const;
    // Outline of the black area of a ring face: a circle of BlackSize unless the face says otherwise.
    virtual QPainterPath BlackArea() const;
    // Limit of the scoring area of a ring face that is not round (empty for round faces).
    virtual QPainterPath ScoringOutline() const;

    GUID fGUID{};
    int32_t fType = 0;
    std::string fTag;
    double fBlankWidth = 0;
    double fBlankHeight = 0;
    double fCaliber = 0;
    bool fFracs = false;
    double fDefaultF = 0;
    double fDistance = 0;
    bool fDrawScoreRings = true;
    double fDefaultTraceWidth = 1.0;
    std::vector<TTargetTextInfo> fTextInfo;
    double fBlackSize = 0;
};

class TNullTarget : public TTargetFaceBase {
  public:
    TNullTarget();
    std::string_view ClassName() const override { return "TNullTarget"; }
    void DrawTarget(QPainter& ACanvas, const QRect& ARect, double AScaleX, double AScaleY,
                    const QColor& FgColor, const QColor& BkColor) const override;
    TShotResultRec GetShotResult(double x, double y) const override;
    double GetRingSize(double r) const override;

  protected:
    std::pair<double, double> DrawSize() const override { return {fBlankWidth, fBlankHeight}; }
};

class TAPTarget : public TTargetFaceBase {
  public:
    TAPTarget();
    std::string_view ClassName() const override { return "TAPTarget"; }
    void DrawTarget(QPainter& ACanvas, const QRect& ARect, double AScaleX, double AScaleY,
                    const QColor& FgColor, const QColor& BkColor) const override;
    TShotResultRec GetShotResult(double x, double y) const override;
    double GetRingSize(double r) const override;
};

class TARTarget : public TTargetFaceBase {
  public:
    TARTarget();
    std::string_view ClassName() const override { return "TARTarget"; }
    void DrawTarget(QPainter& ACanvas, const QRect& ARect, double AScaleX, double AScaleY,
                    const QColor& FgColor, const QColor& BkColor) const override;
    TShotResultRec GetShotResult(double x, double y) const override;
    double GetRingSize(double r) const override;
};

class TSBRTarget : public TTargetFaceBase {
  public:
    TSBRTarget();
    std::string_view ClassName() const override { return "TSBRTarget"; }
    void DrawTarget(QPainter& ACanvas, const QRect& ARect, double AScaleX, double AScaleY,
                    const QColor& FgColor, const QColor& BkColor) const override;
    TShotResultRec GetShotResult(double x, double y) const override;
    double GetRingSize(double r) const override;
};

class TSBPTarget : public TTargetFaceBase {
  public:
    TSBPTarget();
    std::string_view ClassName() const override { return "TSBPTarget"; }
    void DrawTarget(QPainter& ACanvas, const QRect& ARect, double AScaleX, double AScaleY,
                    const QColor& FgColor, const QColor& BkColor) const override;
    TShotResultRec GetShotResult(double x, double y) const override;
    double GetRingSize(double r) const override;

  protected:
    using TTargetFaceBase::TTargetFaceBase;
};

class TSPTarget : public TSBPTarget {
  public:
    TSPTarget();
    std::string_view ClassName() const override { return "TSPTarget"; }
};

class TPMTarget : public TTargetFaceBase {
  public:
    TPMTarget();
    std::string_view ClassName() const override { return "TPMTarget"; }
    void DrawTarget(QPainter& ACanvas, const QRect& ARect, double AScaleX, double AScaleY,
                    const QColor& FgColor, const QColor& BkColor) const override;
    TShotResultRec GetShotResult(double x, double y) const override;
    double GetRingSize(double r) const override;
    TTargetTemplate GetTemplate() const override;
    bool IsTemplateRotatable() const override { return true; }

  protected:
    QPainterPath ScoringOutline() const override;
};

class TRFPTarget : public TTargetFaceBase {
  public:
    TRFPTarget();
    std::string_view ClassName() const override { return "TRFPTarget"; }
    void DrawTarget(QPainter& ACanvas, const QRect& ARect, double AScaleX, double AScaleY,
                    const QColor& FgColor, const QColor& BkColor) const override;
    TShotResultRec GetShotResult(double x, double y) const override;
    double GetRingSize(double r) const override;
};

// Archery faces: five colour bands of two rings each.
class TFITACustomTarget : public TTargetFaceBase {
  public:
    void DrawTarget(QPainter& ACanvas, const QRect& ARect, double AScaleX, double AScaleY,
                    const QColor& FgColor, const QColor& BkColor) const override;
    TShotResultRec GetShotResult(double x, double y) const override;
    double GetRingSize(double r) const override;
    bool IsCompound() const { return (fType & 0x100) != 0; }

    TColor BlackColor() const { return fBlackColor; }
    TColor BlueColor() const { return fBlueColor; }
    TColor RedColor() const { return fRedColor; }
    TColor YellowColor() const { return fYellowColor; }
    void SetBlackColor(TColor c) { fBlackColor = c; }
    void SetBlueColor(TColor c) { fBlueColor = c; }
    void SetRedColor(TColor c) { fRedColor = c; }
    void SetYellowColor(TColor c) { fYellowColor = c; }
    double InnerTenSize() const { return fInnerTenSize; }
    double ScoringZoneSize() const { return fScoringZoneSize; }
    double ScoreRingThickness() const { return fScoreRingThickness; }

  protected:
    TFITACustomTarget(const TFaceRow& row, double innerTen, double zone, double ringLine);

    TColor fBlackColor = 0x000000;
    TColor fBlueColor = 0xE2BC00;
    TColor fRedColor = 0x2C35E5;
    TColor fYellowColor = 0x26E5F9;
    double fInnerTenSize = 0;
    double fScoringZoneSize = 0;
    double fScoreRingThickness = 0;
};

class TFITA80Target : public TFITACustomTarget {
  public:
    TFITA80Target();
    std::string_view ClassName() const override { return "TFITA80Target"; }

  protected:
    using TFITACustomTarget::TFITACustomTarget;
};

class TFITA80CTarget : public TFITA80Target {
  public:
    TFITA80CTarget();
    std::string_view ClassName() const override { return "TFITA80CTarget"; }
};

class TFITA40Target : public TFITACustomTarget {
  public:
    TFITA40Target();
    std::string_view ClassName() const override { return "TFITA40Target"; }
};

class TFITA122Target : public TFITACustomTarget {
  public:
    TFITA122Target();
    std::string_view ClassName() const override { return "TFITA122Target"; }
};

// Faces scored by areas: GetAreaCode gives the area, a negative code is a miss.
class TCustomShapeFace : public TTargetFaceBase {
  public:
    TShotResultRec GetShotResult(double x, double y) const override;
    double GetRingSize(double r) const override;
    void DrawTarget(QPainter& ACanvas, const QRect& ARect, double AScaleX, double AScaleY,
                    const QColor& FgColor, const QColor& BkColor) const override;

  protected:
    using TTargetFaceBase::TTargetFaceBase;
    std::pair<double, double> DrawSize() const override { return {fBlankWidth, fBlankHeight}; }
    // The scoring figure in face coordinates (filled with the foreground colour).
    virtual QPainterPath Figure() const;
};

class TTraining8Target : public TCustomShapeFace {
  public:
    TTraining8Target();
    std::string_view ClassName() const override { return "TTraining8Target"; }
    int32_t GetAreaCode(double x, double y) const override;

    double Base() const { return fBase; }
    double Radius() const { return fRadius; }
    double Thickness() const { return fThickness; }
    bool Rotate() const { return fRotate; }
    // Each setter keeps the old value for a value that makes no figure: Base must be positive,
    // Radius larger than Thickness, Thickness not negative and smaller than Radius.
    void SetBase(double v);
    void SetRadius(double v);
    void SetThickness(double v);
    void SetRotate(bool v) { fRotate = v; }

    struct Geometry {
        double RX, R, RI, RO, X0, a3, X3, Y3, c2, X2, Y2;
    };
    const Geometry& Derived() const { return fG; }

  protected:
    QPainterPath Figure() const override;

  private:
    void Recompute();
    double fBase = 50;
    double fRadius = 25;
    double fThickness = 10;
    bool fRotate = false;
    Geometry fG{};
};

class TChestTarget : public TCustomShapeFace {
  public:
    TChestTarget();
    std::string_view ClassName() const override { return "TChestTarget"; }
    int32_t GetAreaCode(double x, double y) const override;

  protected:
    using TCustomShapeFace::TCustomShapeFace;
    QPainterPath Figure() const override;
};

class TChestCTarget : public TChestTarget {
  public:
    TChestCTarget();
    std::string_view ClassName() const override { return "TChestCTarget"; }
    int32_t GetAreaCode(double x, double y) const override;

  protected:
    using TChestTarget::TChestTarget;
    QPainterPath Figure() const override;
};

class TChestSTarget : public TChestCTarget {
  public:
    TChestSTarget();
    std::string_view ClassName() const override { return "TChestSTarget"; }
};

class TBeltTarget : public TCustomShapeFace {
  public:
    TBeltTarget();
    std::string_view ClassName() const override { return "TBeltTarget"; }
    int32_t GetAreaCode(double x, double y) const override;
    double GetRingSize(double r) const override;

  protected:
    QPainterPath Figure() const override;
};

class TBodyTarget : public TCustomShapeFace {
  public:
    TBodyTarget();
    std::string_view ClassName() const override { return "TBodyTarget"; }
    int32_t GetAreaCode(double x, double y) const override;
    double GetRingSize(double r) const override;

  protected:
    QPainterPath Figure() const override;

  private:
    std::array<TPointD, 10> fPoly;
};

class TIPSCClassicTarget : public TCustomShapeFace {
  public:
    TIPSCClassicTarget();
    std::string_view ClassName() const override { return "TIPSCClassicTarget"; }
    int32_t GetAreaCode(double x, double y) const override;
    double GetRingSize(double r) const override;
    std::string GetResultStr(double x, double y) const override;
    void DrawTarget(QPainter& ACanvas, const QRect& ARect, double AScaleX, double AScaleY,
                    const QColor& FgColor, const QColor& BkColor) const override;

  private:
    std::array<TPointD, 8> fA, fC, fD, fO;
};

// Faces drawn from an SVG document whose view box spans the blank in millimetres, with the
// face centre in the middle and y downwards (SVG's own direction).
class TCustomSVGTarget : public TCustomShapeFace {
  public:
    void Changed() override;
    virtual std::string SVGText() const = 0;
    void DrawTarget(QPainter& ACanvas, const QRect& ARect, double AScaleX, double AScaleY,
                    const QColor& FgColor, const QColor& BkColor) const override;
    const std::string& SVG() const { return fSVG; }

  protected:
    using TCustomShapeFace::TCustomShapeFace;
    std::string fSVG;
};

class TInterpol1Target : public TCustomSVGTarget {
  public:
    TInterpol1Target();
    std::string_view ClassName() const override { return "TInterpol1Target"; }
    std::string SVGText() const override;
};

// The catalogue, created on first use in its fixed order and freed at program end.
struct TTargetFaceEntry {
    std::string tag;
    std::unique_ptr<TTargetFaceBase> face;
};
const std::vector<TTargetFaceEntry>& TargetFaces();
// nullptr for an unknown tag (tags compare exactly).
TTargetFaceBase* FindTargetFace(std::string_view tag);

}  // namespace quorvalix
