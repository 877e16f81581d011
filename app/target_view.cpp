// The live target view: face, holes, shot table, session log replay and exports.

#include "app/target_view.h"

#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHideEvent>
#include <QMenu>
#include <QMessageBox>
#include <QSaveFile>
#include <QSettings>
#include <QShowEvent>
#include <QSplitter>
#include <QVBoxLayout>
#include <cstdio>

#include "app/translation.h"
#include "faces/velto_lib.h"
#include "shots/shot_export.h"

namespace quorvalix {

namespace {

// The table's columns in display order. ColumnCount sizes both the table and the widest-text
// samples in ShowAll.
enum Column { ColNumber, ColKind, ColX, ColY, ColScore, ColDirection, ColTime, ColSeries, ColumnCount };

// Series the totals line names: the line is rebuilt at every shot, so its length must not grow
// with the session's.
constexpr size_t kTotalsSeries = 10;

// Two decimals, matching the "-000.00" sample that the column width is based on.
QString Coordinate(float v) {
    return QString::number(double(v), 'f', 2);
}

// Fixed-width hours, minutes, seconds and milliseconds, matching the "00:00:00.000" sample.
QString TimeOfDay(const platform::SYSTEMTIME& t) {
    return QString::asprintf("%02u:%02u:%02u.%03u", t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
}

// The face a serial was last shown with is kept in the user's settings.
QSettings UserSettings() {
    // The organisation and application names are fixed here, so every call reads and writes the
    // same settings store.
    return QSettings(QStringLiteral("Quorvalix"), QStringLiteral("quorvalix"));
}

}  // namespace

// maxShots caps the shots held, counting both the book and the paused queue. The initial face is
// applied at the end, which fills the table and the canvas once.
TTargetView::TTargetView(QWidget* parent, size_t maxShots)
    : QWidget(parent, Qt::Window), fMaxShots(maxShots) {
    // Closing the main window ends the program even while this window is open.
    setAttribute(Qt::WA_QuitOnClose, false);
    setObjectName("TargetView");
    setWindowTitle(tr("Мишень"));
    resize(1100, 700);

    cbFace = new QComboBox(this);
    cbFace->setObjectName("cbFace");
    // The catalogue's names in the window's language, in its own order; the empty face has no name
    // to offer.
    const uint16_t lid = WindowLanguage() == QLatin1String(kSourceLanguage) ? kLangRussian : kLangEnglish;
    for (const TTargetFaceEntry& e : TargetFaces()) {
        const std::string name = e.face->Name(lid);
        // Each item's data is the face's tag, which SetFaceTag and FaceChosen look up.
        if (!name.empty()) cbFace->addItem(QString::fromStdString(name), QString::fromStdString(e.tag));
    }
    cbRelayPhase = new QComboBox(this);
    cbRelayPhase->setObjectName("cbRelayPhase");
    cbRelayPhase->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    btnJournal = new QPushButton(tr("Журнал"), this);
    btnJournal->setObjectName("btnJournal");
    pbJournal = new QProgressBar(this);
    pbJournal->setObjectName("pbJournal");
    pbJournal->setRange(0, 100);
    pbJournal->setMaximumWidth(160);
    pbJournal->hide();
    btnExport = new QPushButton(tr("Экспорт"), this);
    btnExport->setObjectName("btnExport");
    auto* exportMenu = new QMenu(btnExport);
    // One action per format. Each passes its name to ExportTo, which also builds the file filter
    // from it.
    for (const char* kind : {"PNG", "CSV", "JSON"})
        exportMenu->addAction(QString::fromLatin1(kind) + QStringLiteral("…"), this,
                              [this, kind] { ExportTo(QString::fromLatin1(kind)); });
    btnExport->setMenu(exportMenu);
    btnClear = new QPushButton(tr("Очистить"), this);
    btnClear->setObjectName("btnClear");
    btnPause = new QPushButton(tr("Пауза"), this);
    btnPause->setObjectName("btnPause");
    // Toggling the button calls SetPaused, which also sets the check state with signals blocked.
    btnPause->setCheckable(true);

    auto* bar = new QHBoxLayout;
    bar->addWidget(new QLabel(tr("Мишень:"), this));
    bar->addWidget(cbFace, 1);
    bar->addWidget(cbRelayPhase);
    bar->addWidget(btnJournal);
    bar->addWidget(pbJournal);
    bar->addStretch();
    bar->addWidget(btnExport);
    bar->addWidget(btnClear);
    bar->addWidget(btnPause);

    Canvas = new TTargetCanvas(this);
    tblShots = new QTableWidget(0, ColumnCount, this);
    tblShots->setObjectName("tblShots");
    tblShots->setHorizontalHeaderLabels(
        {tr("№"), tr("Вид"), tr("X"), tr("Y"), tr("Очки"), tr("Направление"), tr("Время"), tr("Серия")});
    tblShots->verticalHeader()->hide();
    tblShots->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tblShots->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Columns are sized to their contents when the whole table is rebuilt, not at every row: a
    // live shot then costs one row, whatever the table's length.
    tblShots->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    lTotals = new QLabel(this);
    lTotals->setObjectName("lTotals");
    // Two lines of fixed height: a new total then repaints the label without a new layout.
    lTotals->setFixedHeight(2 * lTotals->fontMetrics().lineSpacing() + 4);
    lTotals->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    lStatus = new QLabel(this);
    lStatus->setObjectName("lStatus");

    auto* right = new QWidget(this);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->addWidget(tblShots, 1);
    rightLayout->addWidget(lTotals);
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->addWidget(Canvas);
    split->addWidget(right);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(split, 1);
    layout->addWidget(lStatus);

    // Connected only after the combo is filled, so the first face is applied by the explicit
    // FaceChosen call below.
    connect(cbFace, &QComboBox::currentIndexChanged, this, [this](int i) { FaceChosen(i); });
    connect(cbRelayPhase, &QComboBox::currentIndexChanged, this, [this] { RelayPhaseChosen(); });
    connect(btnJournal, &QPushButton::clicked, this, [this] { ReadJournal(); });
    connect(btnClear, &QPushButton::clicked, this, [this] { Clear(); });
    connect(btnPause, &QPushButton::toggled, this, [this](bool on) { SetPaused(on); });

    FaceChosen(cbFace->currentIndex());
    RefreshRelayPhases();
    UpdateButtons();
}

// Releases the device's shot callback if this view still holds it.
TTargetView::~TTargetView() {
    Detach();
}

// One key per serial, so each target remembers its own face.
QString TTargetView::FaceSettingKey(const std::string& serial) {
    return QStringLiteral("targetView/face/") + QString::fromStdString(serial);
}

// The face named by the device's current session wins over the one remembered for the serial. A
// tag that matches no face in the catalogue is passed over. nullopt leaves the current face in
// place.
std::optional<std::string> TTargetView::DefaultFaceTag(TVeltoPiroxDevice& device,
                                                       const std::string& serial) const {
    const std::string& sessionTag = device.Session().CurrentTarget();
    if (!sessionTag.empty() && FindTargetFace(sessionTag)) return sessionTag;
    const QString remembered = UserSettings().value(FaceSettingKey(serial)).toString();
    if (!remembered.isEmpty() && FindTargetFace(remembered.toStdString())) return remembered.toStdString();
    return std::nullopt;
}

// A different device first loses this view's callback. The shots and face are reset only when the
// serial changes, so reattaching the same serial keeps what is shown. Shots are watched now only
// while the view is visible; otherwise showEvent starts them.
void TTargetView::Attach(TVeltoPiroxDevice& device, const std::string& serial, int lane) {
    if (fDevice && fDevice != &device) Detach();
    const bool newTarget = serial != fSerial;
    fDevice = &device;
    fLane = lane;
    if (isVisible()) Watch();
    if (newTarget) {
        fSerial = serial;
        Clear();
        if (const auto tag = DefaultFaceTag(device, serial)) SetFaceTag(*tag);
        // Stores the face now in use for this serial, also when no default was found.
        RememberFace();
    }
    setWindowTitle(tr("Мишень %1").arg(QString::fromStdString(serial)));
    lStatus->clear();
    UpdateButtons();
}

void TTargetView::Detach() {
    Unwatch();
    fDevice = nullptr;
    // While a journal read runs the buttons are left alone, and ReadJournal updates them when the
    // read returns.
    if (!fReading && btnJournal) UpdateButtons();
}

void TTargetView::Watch() {
    // Taken again at every attach, as before: the device may have emptied its events meanwhile.
    if (!fDevice) return;
    QPointer<TTargetView> self(this);
    // Replaces any OnShot the device had. The guarded pointer makes a shot that arrives after the
    // view is destroyed do nothing.
    fDevice->OnShot = [self](QObject*, const TVeltoShotInfo& shot) {
        if (self) self->AddShot(shot);
    };
    fWatching = true;
}

void TTargetView::Unwatch() {
    // The callback is cleared only when this view set it.
    if (fWatching && fDevice) fDevice->OnShot = nullptr;
    fWatching = false;
}

void TTargetView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Runs at every show, so a view that was closed and shown again receives shots again.
    Watch();
}

void TTargetView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A minimised window is still open: only a hide of our own (closing it) lets the shots go.
    if (!event->spontaneous()) Unwatch();
}

bool TTargetView::Room() {
    // The paused queue counts too, so pausing cannot exceed the cap. With fMaxShots 1000, 998 in
    // the book and 2 pending, the next shot is refused and fLeftOut becomes 1.
    if (fBook.Shots().size() + fPending.size() < fMaxShots) return true;
    ++fLeftOut;
    ShowLimitNote();
    return false;
}

void TTargetView::ShowLimitNote() {
    lStatus->setText(tr("Окно держит не больше %1 выстрелов: новые не принимаются (пропущено %2). "
                        "Очистите список, чтобы принимать их снова.")
                         .arg(fMaxShots)
                         .arg(fLeftOut));
}

// Every shot that fits enters the book whatever is selected, so totals and the relay list stay
// complete. Only shots of the selected relay and phase reach the table and the canvas.
void TTargetView::AddShot(const TVeltoShotInfo& shot) {
    if (!Room()) return;
    if (fPaused) {
        fPending.push_back(shot);  // shown on resume: nothing is lost while paused
        return;
    }
    const size_t phases = fBook.RelayPhases().size();
    const TScoredShot& s = fBook.Add(shot);
    // The book's list grows only when this shot opens a new relay and phase, and that pair is then
    // the list's last.
    if (fBook.RelayPhases().size() != phases) AddRelayPhaseItem(fBook.RelayPhases().back());
    const TRelayPhase rp{shot.Relay, shot.Phase};
    if (fSelected && !(*fSelected == rp)) return;
    // Sighting shots get series 0, which leaves the cell blank. Match shots are numbered from 1 in
    // groups of kShotsPerSeries, counted over the shots shown.
    const int series = s.shot.Sighting ? 0 : fMatchShown++ / kShotsPerSeries + 1;
    const int row = tblShots->rowCount();
    tblShots->setRowCount(row + 1);
    AppendRow(row, s, series);
    tblShots->scrollToBottom();
    Canvas->AddShot(s);
    ShowTotals();
}

// Returns false for a tag the combo lacks. Choosing the index already current emits no signal, so
// FaceChosen is called directly to reapply the face either way.
bool TTargetView::SetFaceTag(const std::string& tag) {
    const int index = cbFace->findData(QString::fromStdString(tag));
    if (index < 0) return false;
    if (index == cbFace->currentIndex())
        FaceChosen(index);
    else
        cbFace->setCurrentIndex(index);  // FaceChosen follows
    return true;
}

// The face goes to both the book and the canvas, is remembered for the serial, and the table is
// rebuilt under it.
void TTargetView::FaceChosen(int index) {
    const TTargetFaceBase* face = FindTargetFace(cbFace->itemData(index).toString().toStdString());
    fBook.SetFace(face);
    Canvas->SetFace(face);
    RememberFace();
    ShowAll();
}

void TTargetView::RememberFace() const {
    // Nothing is stored while no serial is attached or no face is set.
    if (fSerial.empty() || !fBook.Face()) return;
    UserSettings().setValue(FaceSettingKey(fSerial), QString::fromStdString(fBook.Face()->Tag()));
}

std::vector<TScoredShot> TTargetView::Shown() const {
    return fBook.Select(fSelected);
}

void TTargetView::SelectRelayPhase(const std::optional<TRelayPhase>& which) {
    // nullopt picks the first item, all relays. A relay and phase the combo lacks leave the
    // selection unchanged.
    const int index = which ? cbRelayPhase->findData(QPoint(which->relay, which->phase)) : 0;
    if (index >= 0) cbRelayPhase->setCurrentIndex(index);
}

void TTargetView::RelayPhaseChosen() {
    const QVariant data = cbRelayPhase->currentData();
    // The first item carries no data, so its invalid variant means every relay and phase.
    fSelected =
        data.isValid() ? std::optional(TRelayPhase{data.toPoint().x(), data.toPoint().y()}) : std::nullopt;
    ShowAll();
}

// Rebuilt with signals blocked, so clearing and refilling never runs RelayPhaseChosen. The
// previous item is found again by its data. fSelected is not touched here, and callers reset it
// when needed.
void TTargetView::RefreshRelayPhases() {
    const QVariant current = cbRelayPhase->currentData();
    const QSignalBlocker block(cbRelayPhase);
    cbRelayPhase->clear();
    cbRelayPhase->addItem(tr("Все смены"));
    for (const TRelayPhase& rp : fBook.RelayPhases())
        AddRelayPhaseItem(rp);
    // findData returns -1 when the previous item is gone, and std::max turns that into the first
    // item.
    cbRelayPhase->setCurrentIndex(std::max(0, cbRelayPhase->findData(current)));
}

// Signals are blocked here too, so appending from AddShot never changes the selection. The QPoint
// of relay and phase is what RelayPhaseChosen and SelectRelayPhase decode.
void TTargetView::AddRelayPhaseItem(const TRelayPhase& rp) {
    const QSignalBlocker block(cbRelayPhase);
    // Phases count from 0 on the target; people count them from 1.
    cbRelayPhase->addItem(tr("Смена %1, этап %2").arg(rp.relay).arg(rp.phase + 1),
                          QPoint(rp.relay, rp.phase));
}

void TTargetView::AppendRow(int row, const TScoredShot& s, int series) {
    const auto set = [&](int column, const QString& text) {
        auto* item = new QTableWidgetItem(text);
        // Kind and time stay left-aligned; numbers align right.
        if (column != ColKind && column != ColTime) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        tblShots->setItem(row, column, item);
    };
    const TTargetFaceBase* face = fBook.Face();
    set(ColNumber, QString::number(row + 1));
    set(ColKind, s.shot.Sighting ? tr("пристрелочный") : tr("зачётный"));
    // A miss has no coordinates or direction, so those cells stay blank.
    if (s.Miss()) {
        set(ColX, QString());
        set(ColY, QString());
        set(ColScore, tr("промах"));
        set(ColDirection, QString());
    } else {
        set(ColX, Coordinate(s.shot.X));
        set(ColY, Coordinate(s.shot.Y));
        // The face's own result text, with the points beside it when the text is a zone letter.
        QString score = QString::fromStdString(s.resultText);
        // Points come from the face's 10-ring result. If the result text is empty, the points
        // stand alone. If it differs from the points, they follow in parentheses; if it equals
        // them, it appears once. An X result appends " *".
        const QString points =
            face ? QString::fromStdString(ResultText(*face, s.result.Result10())) : QString();
        if (score.isEmpty())
            score = points;
        else if (score != points && !points.isEmpty())
            score += QStringLiteral(" (%1)").arg(points);
        if (s.result.X) score += QStringLiteral(" *");
        set(ColScore, score);
        set(ColDirection, QString::number(s.direction));
    }
    set(ColTime, TimeOfDay(s.shot.Time));
    set(ColSeries, series ? QString::number(series) : QString());
}

// A full rebuild: series numbering restarts and updates are held off during filling. Columns are
// sized to their contents, then widened to the samples. The canvas receives the same shots as the
// table.
void TTargetView::ShowAll() {
    const std::vector<TScoredShot> shots = Shown();
    tblShots->setUpdatesEnabled(false);
    tblShots->setRowCount(int(shots.size()));
    fMatchShown = 0;
    for (size_t i = 0; i < shots.size(); ++i) {
        const int series = shots[i].shot.Sighting ? 0 : fMatchShown++ / kShotsPerSeries + 1;
        AppendRow(int(i), shots[i], series);
    }
    tblShots->resizeColumnsToContents();
    // Wide enough for what later live rows bring, so that the columns need not move for them.
    const QFontMetrics fm(tblShots->font());
    // The longest text each column is expected to show, in column order.
    const QString widest[ColumnCount] = {"0000", tr("пристрелочный"), "-000.00", "-000.00", "10.9 *",
                                         "0",    "00:00:00.000",      "00"};
    for (int c = 0; c < ColumnCount; ++c)
        tblShots->setColumnWidth(c, std::max(tblShots->columnWidth(c), fm.horizontalAdvance(widest[c]) + 16));
    tblShots->setUpdatesEnabled(true);
    Canvas->SetShots(shots);
    ShowTotals();
}

void TTargetView::ShowTotals() {
    const TTargetFaceBase* face = fBook.Face();
    if (!face) {
        lTotals->clear();
        return;
    }
    // Totals cover only the selected relay and phase. The series line is bounded by kTotalsSeries.
    const TShotTotals& totals = fBook.TotalsOf(fSelected);
    QString text = TotalsLine(*face, totals, kTotalsSeries);
    text += tr("\nЗачётных: %1, пристрелочных: %2, промахов: %3")
                .arg(totals.matchShots)
                .arg(totals.sightingShots)
                .arg(totals.misses);
    lTotals->setText(text);
}

// Empties the book, the queue and the skipped count, which makes room again. The status is cleared
// only when it may hold the limit note. The selection goes back to all relays.
void TTargetView::Clear() {
    fBook.Clear();
    fPending.clear();
    if (fLeftOut) lStatus->clear();
    fLeftOut = 0;
    fSelected.reset();
    RefreshRelayPhases();
    ShowAll();
}

void TTargetView::SetPaused(bool paused) {
    // Repeating the current state does nothing. Setting the check state with signals blocked keeps
    // a call from code from re-entering through toggled.
    if (paused == fPaused) return;
    fPaused = paused;
    {
        const QSignalBlocker block(btnPause);
        btnPause->setChecked(paused);
    }
    if (paused) return;
    // The queue is swapped out before replay, so Room counts only the book. Queued shots are then
    // added in arrival order.
    std::vector<TVeltoShotInfo> pending;
    pending.swap(fPending);
    for (const TVeltoShotInfo& shot : pending)
        AddShot(shot);
}

void TTargetView::UpdateButtons() {
    // The journal needs a connected device with firmware kPiroxFirmwareRelays or newer. The
    // tooltip explains only when the device is connected but too old.
    const bool canRead =
        fDevice && fDevice->Connected() && fDevice->FirmwareVersion() >= kPiroxFirmwareRelays;
    btnJournal->setEnabled(canRead && !fReading);
    btnJournal->setToolTip(fDevice && !canRead && fDevice->Connected()
                               ? tr("Журнал есть у мишеней с прошивкой %1 и новее").arg(kPiroxFirmwareRelays)
                               : QString());
}

TVeltoStatus TTargetView::ReadJournal() {
    // VR_BUSY while a read runs, VR_NO_PHY without a connected device.
    if (fReading) return VR_BUSY;
    if (!fDevice || !fDevice->Connected()) return VR_NO_PHY;
    // The read waits for each piece by running the event loop: the window stays live, and the
    // device may go away meanwhile.
    QPointer<TVeltoPiroxDevice> device = fDevice;
    fReading = true;
    UpdateButtons();
    pbJournal->setValue(0);
    pbJournal->show();
    lStatus->setText(tr("Чтение журнала…"));
    QPointer<TTargetView> self(this);
    const TVeltoStatus status = device->ReadSession([self](uint32_t done, uint32_t total) {
        // The percentage is computed in 64 bits so done * 100 cannot overflow: 3 of 8 gives 37. A
        // zero total leaves the bar as it is.
        if (self && total) self->pbJournal->setValue(int(uint64_t(done) * 100 / total));
    });
    // The view was destroyed during the read, so nothing of it is touched.
    if (!self) return status;
    fReading = false;
    pbJournal->hide();
    // The session's shots are taken only while the device still exists.
    if (status == VR_OK && device) {
        TPiroxSession& log = device->Session();
        std::vector<TVeltoShotInfo> shots = ShotsFromSession(log);
        // Keeps the first fMaxShots shots: a log of 1200 with a cap of 1000 leaves 200 out.
        fLeftOut = shots.size() > fMaxShots ? shots.size() - fMaxShots : 0;
        if (fLeftOut) shots.resize(fMaxShots);
        fBook.Replace(shots);
        fPending.clear();
        // A face named by the log replaces the current one.
        if (!log.CurrentTarget().empty()) SetFaceTag(log.CurrentTarget());
        fSelected.reset();
        RefreshRelayPhases();
        ShowAll();
        lStatus->setText(tr("Журнал прочитан: выстрелов %1").arg(fBook.Shots().size()));
        if (fLeftOut) ShowLimitNote();
    } else {
        lStatus->setText(tr("Журнал не прочитан (код %1)").arg(status));
    }
    UpdateButtons();
    return status;
}

// Without a face there is nothing to draw, and false is returned. Only the shots shown are
// rendered.
bool TTargetView::ExportPng(const QString& path) const {
    if (!fBook.Face()) return false;
    const std::vector<TScoredShot> shots = Shown();
    // The lane may have been changed since the link came up: the device knows the current one.
    const int lane = fDevice ? int(fDevice->Lane()) : fLane;
    const QImage image = RenderShots(*fBook.Face(), shots, {QString::fromStdString(fSerial), lane});
    return image.save(path, "PNG");
}

namespace {
bool WriteText(const QString& path, const std::string& text) {
    // QSaveFile replaces the target only on commit, so a failed write leaves any existing file
    // unchanged.
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) &&
           file.write(text.data(), qint64(text.size())) == qint64(text.size()) && file.commit();
}
}  // namespace

bool TTargetView::ExportCsv(const QString& path) const {
    return fBook.Face() && WriteText(path, ShotsCsv(*fBook.Face(), Shown()));
}

bool TTargetView::ExportJson(const QString& path) const {
    // Indented by two spaces, with a final newline.
    return fBook.Face() && WriteText(path, ShotsJson(*fBook.Face(), Shown()).dump(2) + "\n");
}

void TTargetView::ExportTo(const QString& kind) {
    // For "CSV" the filter reads "CSV (*.csv)".
    const QString filter = kind + QStringLiteral(" (*.") + kind.toLower() + QStringLiteral(")");
    const QString path = QFileDialog::getSaveFileName(this, tr("Экспорт"), QString(), filter);
    if (path.isEmpty()) return;
    // Any kind other than PNG and CSV is written as JSON. A cancelled dialog returns earlier with
    // an empty path.
    const bool ok = kind == "PNG" ? ExportPng(path) : kind == "CSV" ? ExportCsv(path) : ExportJson(path);
    if (!ok) QMessageBox::warning(this, tr("Экспорт"), tr("Не удалось записать файл %1").arg(path));
}

}  // namespace quorvalix
