/*
 * A dialog that owns one QTextToSpeech engine and keeps its settings in the settings file's TTS
 * group. load reads the stored values, fills the engine list and builds the engine through
 * engineSelected. engineSelected fills the language list and calls localeChanged, which fills the
 * voice list and m_voices in the same order. The engine is rebuilt on each engine choice, and
 * combo-box handlers are disconnected while their lists are refilled so that clearing them does
 * not reach the engine. save runs in the destructor.
 */
#include "ttssetting.h"

#include "ui_ttssetting.h"

#include "foundation/IniFile.h"

namespace {

const QString Group = QStringLiteral("TTS");
const QString DefaultEngine = QStringLiteral("default");

QString localeText(const QLocale& locale)
{
    // Gives labels such as "English (United States)"; load also uses them to find the stored
    // language by text.
    return QStringLiteral("%1 (%2)").arg(QLocale::languageToString(locale.language()),
                                         QLocale::countryToString(locale.country()));
}

}  // namespace

TTSSetting::TTSSetting(const QString& settingsFile, QWidget* parent)
    : QDialog(parent), m_ui(new Ui::TTSSetting), m_settingsFile(settingsFile)
{
    m_ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setAutoFillBackground(true);
    connect(m_ui->closeButton, &QPushButton::clicked, this, &QDialog::close);
    load();
}

TTSSetting::~TTSSetting()
{
    // save reads the widgets, so it must run before m_ui is deleted.
    save();
    delete m_speech;
    delete m_ui;
}

bool TTSSetting::isTTSEnabled() const
{
    return m_enabled;
}

QTextToSpeech* TTSSetting::speech() const
{
    return m_speech;
}

bool TTSSetting::hasEngine() const
{
    // An engine that failed to load reports BackendError and counts as no engine.
    return m_speech && m_speech->state() != QTextToSpeech::BackendError;
}

void TTSSetting::load()
{
    const IniFile settings = IniFile::Read(m_settingsFile);
    const QString group = Group + QLatin1Char('/');
    const QString engine = settings.value(group + QStringLiteral("engine")).toString();
    const QLocale language = settings.value(group + QStringLiteral("language"), QLocale()).toLocale();
    const QString voice = settings.value(group + QStringLiteral("voice")).toString();
    // Defaults when a value is unset: rate and pitch 0, volume 100, speech enabled, and the system
    // locale.
    const int rate = settings.value(group + QStringLiteral("rate"), 0).toInt();
    const int pitch = settings.value(group + QStringLiteral("pitch"), 0).toInt();
    const int volume = settings.value(group + QStringLiteral("volume"), 100).toInt();
    const int enable = settings.value(group + QStringLiteral("enable"), int(Qt::Checked)).toInt();
    // Stored as a Qt::CheckState number, so only Checked (2) enables; Unchecked and
    // PartiallyChecked both turn speech off.
    m_enabled = enable == Qt::Checked;

    m_ui->engine->addItem(tr("Default"), DefaultEngine);
    const QStringList engines = QTextToSpeech::availableEngines();
    for (const QString& name : engines)
        m_ui->engine->addItem(name, name);
    // An unknown stored engine gives -1, which is raised to 0, the Default entry.
    const int engineIndex = qMax(0, m_ui->engine->findData(engine, Qt::UserRole,
                                                           Qt::MatchExactly | Qt::MatchCaseSensitive));
    m_ui->engine->setCurrentIndex(engineIndex);
    // Called directly because the combo's signal is connected only at the end of load.
    engineSelected(engineIndex);

    const int languageIndex = qMax(0, m_ui->language->findText(localeText(language), Qt::MatchExactly));
    // With an empty list, index 0 is not below count, so the locale is left alone.
    if (languageIndex < m_ui->language->count()) {
        m_ui->language->setCurrentIndex(languageIndex);
        if (m_speech)
            m_speech->setLocale(m_ui->language->itemData(languageIndex).toLocale());
    }

    const int voiceIndex = qMax(0, m_ui->voice->findData(voice, Qt::UserRole,
                                                         Qt::MatchExactly | Qt::MatchCaseSensitive));
    if (voiceIndex < m_ui->voice->count())
        m_ui->voice->setCurrentIndex(voiceIndex);
    // m_voices was filled by localeChanged inside engineSelected, in the order of the voice rows.
    if (m_speech && voiceIndex < m_voices.size())
        m_speech->setVoice(m_voices.at(voiceIndex));

    m_ui->rate->setValue(rate);
    m_ui->pitch->setValue(pitch);
    m_ui->volume->setValue(volume);
    // Values are read back from the sliders so that any clamping to their ranges reaches the
    // engine too.
    setRate(m_ui->rate->value());
    setPitch(m_ui->pitch->value());
    setVolume(m_ui->volume->value());

    m_ui->enableCheckBox->setCheckState(static_cast<Qt::CheckState>(enable));
    enableTTS(m_enabled);

    // Handlers are connected last so restoring the values above does not run them a second time.
    connect(m_ui->enableCheckBox, &QCheckBox::clicked, this, &TTSSetting::enableTTS);
    connect(m_ui->speakButton, &QPushButton::clicked, this, &TTSSetting::speak);
    connect(m_ui->rate, &QSlider::valueChanged, this, &TTSSetting::setRate);
    connect(m_ui->pitch, &QSlider::valueChanged, this, &TTSSetting::setPitch);
    connect(m_ui->volume, &QSlider::valueChanged, this, &TTSSetting::setVolume);
    connect(m_ui->engine, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &TTSSetting::engineSelected);
}

void TTSSetting::save() const
{
    IniFile settings = IniFile::Read(m_settingsFile);
    const QString group = Group + QLatin1Char('/');
    settings.setValue(group + QStringLiteral("engine"), m_ui->engine->currentData().toString());
    const QVariant language = m_ui->language->currentData();
    // An empty language list has no current data, so the system locale is stored instead.
    settings.setValue(group + QStringLiteral("language"), language.isValid() ? language : QVariant(QLocale()));
    settings.setValue(group + QStringLiteral("voice"), m_ui->voice->currentData().toString());
    settings.setValue(group + QStringLiteral("rate"), m_ui->rate->value());
    settings.setValue(group + QStringLiteral("pitch"), m_ui->pitch->value());
    settings.setValue(group + QStringLiteral("volume"), m_ui->volume->value());
    // The check state is stored as its number, matching how load reads it.
    settings.setValue(group + QStringLiteral("enable"), int(m_ui->enableCheckBox->checkState()));
    settings.SaveOrReport();
}

void TTSSetting::enableTTS(bool on)
{
    m_enabled = on;
    m_ui->speakButton->setEnabled(on);
    m_ui->rate->setEnabled(on);
    m_ui->pitch->setEnabled(on);
    m_ui->volume->setEnabled(on);
    m_ui->engine->setEnabled(on);
    m_ui->language->setEnabled(on);
    m_ui->voice->setEnabled(on);
    m_ui->text->setEnabled(on);
}

void TTSSetting::speak()
{
    if (m_speech)
        m_speech->say(m_ui->text->text());
}

void TTSSetting::setRate(int value)
{
    m_ui->rate->setToolTip(QString::number(value));
    // Slider steps are tenths: 5 becomes rate 0.5 on the engine's -1.0 to 1.0 scale.
    if (m_speech)
        m_speech->setRate(value / 10.0);
}

void TTSSetting::setPitch(int value)
{
    m_ui->pitch->setToolTip(QString::number(value));
    if (m_speech)
        m_speech->setPitch(value / 10.0);
}

void TTSSetting::setVolume(int value)
{
    m_ui->volume->setToolTip(QString::number(value));
    // Percent becomes a fraction: 80 becomes 0.8.
    if (m_speech)
        m_speech->setVolume(value / 100.0);
}

void TTSSetting::stateChanged(QTextToSpeech::State state)
{
    // While speaking, the engine choice is locked, because engineSelected deletes the current
    // engine.
    const bool idle = state != QTextToSpeech::Speaking;
    m_ui->speakButton->setEnabled(idle);
    m_ui->engine->setEnabled(idle);
}

void TTSSetting::engineSelected(int index)
{
    // The old engine's connections go with it; its replacement is parented to the dialog.
    delete m_speech;
    const QString engineName = m_ui->engine->itemData(index).toString();
    if (engineName == DefaultEngine)
        m_speech = new QTextToSpeech(this);
    else
        m_speech = new QTextToSpeech(engineName, this);

    // Disconnected while the list is cleared and refilled so the index changes do not set locales
    // on the new engine; it is reconnected below.
    disconnect(m_ui->language, qOverload<int>(&QComboBox::currentIndexChanged), this,
               &TTSSetting::languageSelected);
    m_ui->language->clear();
    const QVector<QLocale> locales = m_speech->availableLocales();
    const QString current = m_speech->locale().name();
    int currentIndex = 0;
    for (const QLocale& locale : locales) {
        m_ui->language->addItem(localeText(locale), locale);
        // The engine's current locale is preselected; with no match, the first row is.
        if (locale.name() == current)
            currentIndex = m_ui->language->count() - 1;
    }
    if (!locales.isEmpty())
        m_ui->language->setCurrentIndex(currentIndex);

    // A new engine starts from its own values, so the sliders' settings are applied again.
    setRate(m_ui->rate->value());
    setPitch(m_ui->pitch->value());
    setVolume(m_ui->volume->value());

    connect(m_speech, &QTextToSpeech::stateChanged, this, &TTSSetting::stateChanged);
    connect(m_speech, &QTextToSpeech::localeChanged, this, &TTSSetting::localeChanged);
    connect(m_ui->language, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &TTSSetting::languageSelected);
    // Called directly to fill the voice list for the new engine.
    localeChanged(m_speech->locale());
}

void TTSSetting::languageSelected(int index)
{
    // A cleared combo reports -1, which is ignored.
    if (m_speech && index >= 0)
        m_speech->setLocale(m_ui->language->itemData(index).toLocale());
}

void TTSSetting::voiceSelected(int index)
{
    // The index is bounded by m_voices, which holds the voices in the rows' order.
    if (m_speech && index >= 0 && index < m_voices.size())
        m_speech->setVoice(m_voices.at(index));
}

void TTSSetting::localeChanged(const QLocale& locale)
{
    if (!m_speech)
        return;
    // Keeps the language combo on the engine's locale when that locale is listed.
    const int languageIndex = m_ui->language->findData(QVariant(locale));
    if (languageIndex >= 0)
        m_ui->language->setCurrentIndex(languageIndex);

    // The same guard as in engineSelected, here for the voice list.
    disconnect(m_ui->voice, qOverload<int>(&QComboBox::currentIndexChanged), this,
               &TTSSetting::voiceSelected);
    m_ui->voice->clear();
    m_voices = m_speech->availableVoices();
    const QString current = m_speech->voice().name();
    int currentIndex = 0;
    for (const QVoice& voice : qAsConst(m_voices)) {
        // Rows read "name - gender - age" and carry the voice name, which load matches against the
        // stored one.
        m_ui->voice->addItem(QStringLiteral("%1 - %2 - %3")
                                 .arg(voice.name(), QVoice::genderName(voice.gender()),
                                      QVoice::ageName(voice.age())),
                             voice.name());
        if (voice.name() == current)
            currentIndex = m_ui->voice->count() - 1;
    }
    if (!m_voices.isEmpty())
        m_ui->voice->setCurrentIndex(currentIndex);
    connect(m_ui->voice, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &TTSSetting::voiceSelected);
}
