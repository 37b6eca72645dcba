/*
 * Tests the speech settings dialog (TTSSetting) and SpeechService against an INI file whose keys
 * sit under "TTS/" in a temporary folder. Tests that need real speech use the flite engine and are
 * skipped when it is not installed. Settings are stored before the dialog is built and read back
 * after it is destroyed, which checks that the dialog writes its values back. A QSignalSpy on the
 * engine's state changes is turned into a count of speaking starts. SayNextAndWaitForItsEnd uses
 * that count to prove that nothing from a stopped or repeated say is still queued. Text splitting
 * is tested as a static function, and a clean exit by running a helper program as a child process.
 */
#include "speechservice.h"
#include "ttssetting.h"

#include "eventwait.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QProcess>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>
#include <QTextToSpeech>

#include <memory>

namespace {

// Compared with QTextToSpeech::availableEngines() and stored as the "engine" key.
const QString Flite = QStringLiteral("flite");

// Speech settings in a temporary folder, with the flite engine when stored.
// How often the engine began to speak, from a spy on its state changes.
int SpeakingCount(const QSignalSpy& states)
{
    // Each recorded argument adds 1 when it is Speaking, since a bool converts to 0 or 1. For
    // example, Speaking, Ready, Speaking gives 2.
    int count = 0;
    for (const QList<QVariant>& args : states)
        count += args.at(0).value<QTextToSpeech::State>() == QTextToSpeech::Speaking;
    return count;
}

class SpeechTest : public ::testing::Test
{
protected:
    // Generous: flite makes a text's sound before it reports speaking it, slowly on a busy machine.
    static constexpr int kSpeechLimitMs = 60000;

    // Says a short text as the next step and waits until it has been spoken: a piece or a
    // repetition left over from before shows as one more speaking than this one.
    static void SayNextAndWaitForItsEnd(SpeechService& speech, const QSignalSpy& states)
    {
        // Uses the engine of the service's own dialog, the same one the caller's spy watches.
        QTextToSpeech* engine = speech.settingsDialog()->speech();
        const int before = SpeakingCount(states);
        ASSERT_TRUE(speech.say(QStringLiteral("next")));
        ASSERT_TRUE(testsupport::WaitWithEvents([&] { return SpeakingCount(states) > before; }, kSpeechLimitMs));
        ASSERT_TRUE(testsupport::WaitWithEvents([&] { return engine->state() != QTextToSpeech::Speaking; }, kSpeechLimitMs));
        // If a leftover piece or repetition followed, the count would reach before + 2 instead of
        // before + 1.
        EXPECT_EQ(SpeakingCount(states), before + 1) << "something else was spoken after the step before";
    }

    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_settingsFile = m_dir.filePath("config/ttsSettings.ini");
    }

    // The QSettings is destroyed on return, so the value is on disk before a dialog is
    // constructed.
    void store(const QString& key, const QVariant& value)
    {
        QSettings settings(m_settingsFile, QSettings::IniFormat);
        settings.setValue("TTS/" + key, value);
    }

    QVariant stored(const QString& key) const
    {
        QSettings settings(m_settingsFile, QSettings::IniFormat);
        return settings.value("TTS/" + key);
    }

    static bool fliteAvailable() { return QTextToSpeech::availableEngines().contains(Flite); }

    template <typename T>
    static T* child(const TTSSetting& dialog, const char* name)
    {
        // Looks up a child widget by its object name; a wrong name gives a null pointer.
        return dialog.findChild<T*>(name);
    }

    QTemporaryDir m_dir;
    QString m_settingsFile;
};

// Without a settings file, the engine entry with data "default" and text "Default" is selected,
// rate and pitch are 0, volume is 100, and speech is enabled.
TEST_F(SpeechTest, MissingFileGivesDefaultsAndIsWrittenBack)
{
    {
        TTSSetting dialog(m_settingsFile);
        EXPECT_EQ(child<QComboBox>(dialog, "engine")->currentData().toString(), "default");
        EXPECT_EQ(child<QComboBox>(dialog, "engine")->currentText(), "Default");
        EXPECT_EQ(child<QSlider>(dialog, "rate")->value(), 0);
        EXPECT_EQ(child<QSlider>(dialog, "pitch")->value(), 0);
        EXPECT_EQ(child<QSlider>(dialog, "volume")->value(), 100);
        EXPECT_EQ(child<QSlider>(dialog, "volume")->toolTip(), "100");
        EXPECT_TRUE(dialog.isTTSEnabled());
        EXPECT_TRUE(child<QCheckBox>(dialog, "enableCheckBox")->isChecked());
        EXPECT_TRUE(child<QPushButton>(dialog, "speakButton")->isEnabled());
    }
    EXPECT_EQ(stored("engine").toString(), "default");
    EXPECT_EQ(stored("rate").toInt(), 0);
    EXPECT_EQ(stored("pitch").toInt(), 0);
    EXPECT_EQ(stored("volume").toInt(), 100);
    // The enable flag is stored as the check box state, and 2 equals Qt::Checked.
    EXPECT_EQ(stored("enable").toInt(), 2);
    EXPECT_EQ(stored("language").userType(), int(QMetaType::QLocale));
}

TEST_F(SpeechTest, StoredSettingsAreAppliedAndKept)
{
    if (!fliteAvailable())
        GTEST_SKIP() << "flite speech engine not installed";
    store("engine", Flite);
    store("rate", 3);
    store("pitch", -2);
    store("volume", 40);
    store("enable", 0);
    QString voice;
    {
        TTSSetting dialog(m_settingsFile);
        EXPECT_EQ(child<QComboBox>(dialog, "engine")->currentData().toString(), Flite);
        ASSERT_TRUE(dialog.hasEngine());
        // Slider values map to the engine as rate and pitch divided by 10 and volume divided by
        // 100. For example, 3 gives 0.3, -2 gives -0.2 and 40 gives 0.4.
        EXPECT_NEAR(dialog.speech()->rate(), 0.3, 1e-6);
        EXPECT_NEAR(dialog.speech()->pitch(), -0.2, 1e-6);
        EXPECT_NEAR(dialog.speech()->volume(), 0.4, 1e-6);
        EXPECT_EQ(child<QSlider>(dialog, "pitch")->toolTip(), "-2");
        // With enable stored as 0, every control except the enable check box is disabled.
        EXPECT_FALSE(dialog.isTTSEnabled());
        for (const char* name : {"engine", "language", "voice"})
            EXPECT_FALSE(child<QComboBox>(dialog, name)->isEnabled()) << name;
        for (const char* name : {"rate", "pitch", "volume"})
            EXPECT_FALSE(child<QSlider>(dialog, name)->isEnabled()) << name;
        EXPECT_FALSE(child<QPushButton>(dialog, "speakButton")->isEnabled());
        EXPECT_FALSE(child<QLineEdit>(dialog, "text")->isEnabled());
        EXPECT_TRUE(child<QCheckBox>(dialog, "enableCheckBox")->isEnabled());
        // The voice selected at load is kept and should be stored back unchanged.
        voice = child<QComboBox>(dialog, "voice")->currentData().toString();
        EXPECT_FALSE(voice.isEmpty());
    }
    EXPECT_EQ(stored("engine").toString(), Flite);
    EXPECT_EQ(stored("rate").toInt(), 3);
    EXPECT_EQ(stored("pitch").toInt(), -2);
    EXPECT_EQ(stored("volume").toInt(), 40);
    EXPECT_EQ(stored("enable").toInt(), 0);
    EXPECT_EQ(stored("voice").toString(), voice);
}

TEST_F(SpeechTest, UnavailableEngineSelectsDefault)
{
    store("engine", "no such engine");
    {
        TTSSetting dialog(m_settingsFile);
        // An unknown engine name falls back to index 0, and "default" is stored on destruction.
        EXPECT_EQ(child<QComboBox>(dialog, "engine")->currentIndex(), 0);
    }
    EXPECT_EQ(stored("engine").toString(), "default");
}

TEST_F(SpeechTest, SpeakingDisablesTestAndEngineList)
{
    TTSSetting dialog(m_settingsFile);
    // Calls the state slot directly, so no real speech is needed to check which controls are
    // enabled.
    dialog.stateChanged(QTextToSpeech::Speaking);
    EXPECT_FALSE(child<QPushButton>(dialog, "speakButton")->isEnabled());
    EXPECT_FALSE(child<QComboBox>(dialog, "engine")->isEnabled());
    dialog.stateChanged(QTextToSpeech::Ready);
    EXPECT_TRUE(child<QPushButton>(dialog, "speakButton")->isEnabled());
    EXPECT_TRUE(child<QComboBox>(dialog, "engine")->isEnabled());
}

TEST_F(SpeechTest, SayAnswersFalseWhileTheDialogIsOpenOrSpeechIsOff)
{
    if (!fliteAvailable())
        GTEST_SKIP() << "flite speech engine not installed";
    store("engine", Flite);
    SpeechService speech(m_settingsFile);
    // With no dialog yet, stopSay creates none; the first say does create one, and it is modal.
    speech.stopSay();  // no dialog yet: nothing happens
    EXPECT_EQ(speech.existingDialog(), nullptr);

    EXPECT_TRUE(speech.say("one"));
    TTSSetting* dialog = speech.existingDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isModal());

    dialog->show();
    EXPECT_EQ(speech.settingsDialog(), dialog);
    // While the dialog is shown, say returns false with or without a repeat time; after it closes,
    // say works again.
    EXPECT_FALSE(speech.say("two"));
    EXPECT_FALSE(speech.say("two", 3));
    dialog->close();
    EXPECT_TRUE(speech.say("three", 0));
    EXPECT_TRUE(speech.say("four", 2));
    speech.stopSay();

    dialog->enableTTS(false);
    // Turning speech off in the dialog makes say return false.
    EXPECT_FALSE(speech.say("five"));
}

TEST_F(SpeechTest, SayForSecondsRepeatsUntilTheTimeIsUp)
{
    if (!fliteAvailable())
        GTEST_SKIP() << "flite speech engine not installed";
    store("engine", Flite);
    SpeechService speech(m_settingsFile);
    QTextToSpeech* engine = speech.settingsDialog()->speech();
    QSignalSpy states(engine, &QTextToSpeech::stateChanged);
    const auto spoken = [&states] { return SpeakingCount(states); };

    // Repeated while the time lasts (an hour here: however slowly the engine speaks).
    ASSERT_TRUE(speech.say("again", 3600));
    // Two speaking starts prove that the text was repeated.
    ASSERT_TRUE(testsupport::WaitWithEvents([&] { return spoken() >= 2; }, kSpeechLimitMs));
    EXPECT_TRUE(speech.Repeating());
    speech.stopSay();
    EXPECT_FALSE(speech.Repeating());
    // After stopSay, waits for the engine to go idle and then checks that no repetition follows.
    ASSERT_TRUE(testsupport::WaitWithEvents([&] { return engine->state() != QTextToSpeech::Speaking; }, kSpeechLimitMs));
    SayNextAndWaitForItsEnd(speech, states);

    // Then no more once the second is up.
    ASSERT_TRUE(speech.say("again", 1));
    EXPECT_TRUE(speech.Repeating());
    ASSERT_TRUE(testsupport::WaitWithEvents([&] { return !speech.Repeating(); }, kSpeechLimitMs));
    ASSERT_TRUE(testsupport::WaitWithEvents([&] { return engine->state() != QTextToSpeech::Speaking; }, kSpeechLimitMs));
    SayNextAndWaitForItsEnd(speech, states);
}

// Pieces of a long text: together the whole text, none over the limit, cut after a sentence
// where there is one, else after a space, never inside a character.
TEST(SpeechPieces, CoverTheWholeTextWithinTheLimit)
{
    const int limit = SpeechService::MaxSayLength;
    const QString words = QStringLiteral("camera twelve reports motion at the north gate ");
    const QString sentences = QStringLiteral("Motion at the north gate. Camera twelve reports it! ");
    // Appended after limit - 1 units, this character's two units straddle the limit. The cut must
    // fall before it, so the first piece ends with 'y' and holds limit - 1 units.
    const QString face = QString::fromUtf8("\xF0\x9F\x99\x82");  // one character, two UTF-16 units
    struct Case {
        const char* name;
        QString text;
        int pieces;
        QString lastCharOfFirst;  // empty: not checked
    };
    const Case cases[] = {
        {"empty", QString(), 1, QString()},
        {"short", words, 1, QString()},
        {"exactly the limit", QString(limit, QLatin1Char('a')), 1, QString()},
        {"words", words.repeated(60), 3, QStringLiteral(" ")},
        {"sentences", sentences.repeated(50), 3, QStringLiteral(" ")},
        {"no space", QString(2500, QLatin1Char('x')), 3, QStringLiteral("x")},
        {"surrogate at the cut", QString(limit - 1, QLatin1Char('y')) + face + QString(10, QLatin1Char('y')), 2,
         QStringLiteral("y")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case checks that the joined pieces equal the text, that no piece exceeds the
        // limit, and that no piece is empty unless the text is.
        const QStringList pieces = SpeechService::SplitForSpeech(c.text);
        EXPECT_EQ(pieces.size(), c.pieces);
        EXPECT_EQ(pieces.join(QString()), c.text);
        for (const QString& piece : pieces) {
            EXPECT_LE(piece.size(), limit);
            EXPECT_FALSE(piece.isEmpty() && !c.text.isEmpty());
        }
        if (!c.lastCharOfFirst.isEmpty())
            EXPECT_EQ(pieces.first().right(1), c.lastCharOfFirst);
    }
    // After a sentence end rather than the last space.
    const QStringList pieces = SpeechService::SplitForSpeech(sentences.repeated(50));
    // The last space of the first piece would also end it with " ", so this checks for a sentence
    // end before that space.
    EXPECT_TRUE(pieces.first().endsWith(QStringLiteral(". ")) || pieces.first().endsWith(QStringLiteral("! ")))
        << pieces.first().right(20).toStdString();
}

TEST_F(SpeechTest, LongTextIsSpokenPieceByPieceAndStopsAtOnce)
{
    if (!fliteAvailable())
        GTEST_SKIP() << "flite speech engine not installed";
    store("engine", Flite);
    SpeechService speech(m_settingsFile);
    QTextToSpeech* engine = speech.settingsDialog()->speech();
    QSignalSpy states(engine, &QTextToSpeech::stateChanged);
    const auto spoken = [&states] { return SpeakingCount(states); };
    const QString text = QStringLiteral("Gate two. ").repeated(260);  // 2600 characters, three pieces
    ASSERT_TRUE(speech.say(text));
    // One piece has gone to the engine and two are queued.
    EXPECT_EQ(speech.PiecesLeft(), 2);
    // Generous: flite makes each piece's sound before it reports speaking it.
    ASSERT_TRUE(testsupport::WaitWithEvents([&] { return spoken() >= 2; }, kSpeechLimitMs));
    speech.stopSay();
    // stopSay drops every queued piece at once, not only the one being spoken.
    EXPECT_EQ(speech.PiecesLeft(), 0);
    ASSERT_TRUE(testsupport::WaitWithEvents([&] { return engine->state() != QTextToSpeech::Speaking; }, kSpeechLimitMs));
    SayNextAndWaitForItsEnd(speech, states);
    EXPECT_EQ(speech.PiecesLeft(), 0) << "a piece of the stopped text is still to come";
}

// A page's overlong text, then the client closes (or stops speaking first):
// the client ends at once and cleanly instead of waiting for the engine.
TEST_F(SpeechTest, LongTextLeavesExitClean)
{
    if (!fliteAvailable())
        GTEST_SKIP() << "flite speech engine not installed";
    // Runs once without and once with the "stop" argument, which per the comment above the test
    // means stopping speech before closing.
    for (const QStringList& mode : {QStringList(), QStringList("stop")}) {
        QProcess child;
        // The child's stderr shows in the test output, while its stdout stays captured and is
        // never read.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // SAY_CHILD is a path defined at build time. The child gets the settings path and "100000"
        // as arguments.
        child.start(QStringLiteral(SAY_CHILD),
                    QStringList{m_dir.filePath("config/ttsSettings.ini"), QStringLiteral("100000")} + mode);
        ASSERT_TRUE(child.waitForStarted(30000));
        // Generous: a clean exit takes well under a second.
        if (!child.waitForFinished(60000)) {
            child.kill();
            child.waitForFinished(10000);
            FAIL() << "still running after 60 s " << mode.join(' ').toStdString();
        }
        // A crash would give CrashExit, and an error exit a nonzero code.
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << mode.join(' ').toStdString();
        EXPECT_EQ(child.exitCode(), 0) << mode.join(' ').toStdString();
    }
}

}  // namespace
