#include <gtest/gtest.h>

#include "decoder_database.h"
#include "packet.h"

namespace TavroRTC {
namespace {

class CountingDecoder : public AudioDecoder {
 public:
  CountingDecoder() : AudioDecoder(kDecoderExternal) {}
  int Decode(const uint8_t*, size_t, int16_t*, SpeechType*) override { return 0; }
  int Init() override { return ++inits; }
  int inits = 0;
};

TEST(DecoderDatabaseTest, RegistrationResults) {
  DecoderDatabase db;
  EXPECT_TRUE(db.IsEmpty());
  EXPECT_EQ(-1, db.RegisterPayload(128, kDecoderPCMu));
  EXPECT_EQ(-2, db.RegisterPayload(0, static_cast<DejitterDecoder>(4)));
  EXPECT_EQ(-2, db.RegisterPayload(0, static_cast<DejitterDecoder>(47)));
  EXPECT_EQ(0, db.RegisterPayload(0, kDecoderPCMu));
  EXPECT_EQ(-4, db.RegisterPayload(0, kDecoderOpus16));
  ASSERT_NE(nullptr, db.FindEntry(0));
  EXPECT_EQ(kDecoderPCMu, db.FindEntry(0)->kind);  // the first stays
  EXPECT_EQ(8000, db.FindEntry(0)->sample_rate_hz);
  EXPECT_EQ(1, db.EntryCount());
  EXPECT_EQ(-5, db.Remove(9));
  EXPECT_EQ(0, db.Remove(0));
  EXPECT_TRUE(db.IsEmpty());
}

TEST(DecoderDatabaseTest, ExternalDecodersAreCheckedInOrderAndNeverDeleted) {
  CountingDecoder external;
  {
    DecoderDatabase db;
    EXPECT_EQ(-3, db.InsertExternal(100, kDecoderExternal, 44100, nullptr));  // rate first
    EXPECT_EQ(-6, db.InsertExternal(100, kDecoderExternal, 16000, nullptr));
    EXPECT_EQ(0, db.InsertExternal(100, kDecoderExternal, 16000, &external));
    EXPECT_EQ(1, external.inits);
    EXPECT_EQ(-4, db.InsertExternal(100, kDecoderExternal, 16000, &external));
    EXPECT_EQ(2, external.inits);  // initialised all the same
    EXPECT_EQ(&external, db.GetDecoder(100));
    EXPECT_TRUE(db.FindEntry(100)->is_external);
    EXPECT_EQ(16000, db.FindEntry(100)->sample_rate_hz);
  }
  EXPECT_EQ(2, external.inits);  // still alive after the database is gone
}

TEST(DecoderDatabaseTest, KindQuestionsAndLazyDecoders) {
  DecoderDatabase db;
  ASSERT_EQ(0, db.RegisterPayload(13, kDecoderCNGnb));
  ASSERT_EQ(0, db.RegisterPayload(101, kDecoderTelephoneEvent));
  ASSERT_EQ(0, db.RegisterPayload(127, kDecoderRed));
  ASSERT_EQ(0, db.RegisterPayload(82, kDecoderZela));
  ASSERT_EQ(0, db.RegisterPayload(29, kDecoderExternal));
  ASSERT_EQ(0, db.RegisterPayload(9, kDecoderG722));
  ASSERT_EQ(0, db.RegisterPayload(8, kDecoderG722));
  EXPECT_TRUE(db.IsComfortNoise(13));
  EXPECT_TRUE(db.IsDtmfPayload(101));
  EXPECT_TRUE(db.IsRedPayload(127));
  EXPECT_TRUE(db.IsZelaPayload(82));
  EXPECT_FALSE(db.IsComfortNoise(82));
  EXPECT_FALSE(db.HasKind(55, kDecoderPCMu));
  EXPECT_EQ(8, db.PayloadTypeForKind(kDecoderG722));  // the lowest
  EXPECT_EQ(255, db.PayloadTypeForKind(kDecoderOpus16));
  EXPECT_EQ(nullptr, db.GetDecoder(101));  // registered, never decoded
  EXPECT_EQ(nullptr, db.GetDecoder(127));
  EXPECT_EQ(nullptr, db.GetDecoder(29));  // no external decoder given
  EXPECT_EQ(nullptr, db.GetDecoder(50));
  EXPECT_EQ(nullptr, db.FindEntry(9)->decoder);  // nothing built yet
  AudioDecoder* g722 = db.GetDecoder(9);
  ASSERT_NE(nullptr, g722);
  EXPECT_EQ(g722, db.GetDecoder(9));
  EXPECT_EQ(kDecoderG722, g722->kind());
}

TEST(DecoderDatabaseTest, SwitchingActiveDecodersRebuildsThem) {
  DecoderDatabase db;
  ASSERT_EQ(0, db.RegisterPayload(0, kDecoderPCMu));
  ASSERT_EQ(0, db.RegisterPayload(8, kDecoderPCMa));
  bool fresh = false;
  EXPECT_EQ(-5, db.SetActiveDecoder(5, &fresh));
  EXPECT_EQ(nullptr, db.CurrentDecoder());
  ASSERT_EQ(0, db.SetActiveDecoder(0, &fresh));
  EXPECT_TRUE(fresh);
  AudioDecoder* first = db.CurrentDecoder();
  ASSERT_NE(nullptr, first);
  ASSERT_EQ(0, db.SetActiveDecoder(0, &fresh));
  EXPECT_FALSE(fresh);
  EXPECT_EQ(first, db.CurrentDecoder());
  ASSERT_EQ(0, db.SetActiveDecoder(8, &fresh));
  EXPECT_TRUE(fresh);
  EXPECT_EQ(nullptr, db.FindEntry(0)->decoder);  // A's decoder dropped
  ASSERT_EQ(0, db.SetActiveDecoder(0, &fresh));
  EXPECT_NE(nullptr, db.CurrentDecoder());
  EXPECT_NE(nullptr, db.FindEntry(0)->decoder);  // rebuilt on use
  EXPECT_EQ(nullptr, db.FindEntry(8)->decoder);
  EXPECT_EQ(0, db.Remove(0));
  EXPECT_EQ(nullptr, db.CurrentDecoder());
  EXPECT_EQ(-1, db.active_decoder());
}

TEST(DecoderDatabaseTest, ComfortNoiseDecoderAndClear) {
  DecoderDatabase db;
  ASSERT_EQ(0, db.RegisterPayload(13, kDecoderCNGnb));
  ASSERT_EQ(0, db.RegisterPayload(98, kDecoderCNGwb));
  EXPECT_EQ(nullptr, db.CurrentCngDecoder());
  ASSERT_EQ(0, db.SetActiveCngDecoder(13));
  AudioDecoder* cng = db.CurrentCngDecoder();
  ASSERT_NE(nullptr, cng);
  int16_t out[4];
  AudioDecoder::SpeechType type;
  EXPECT_EQ(-1, cng->Decode(nullptr, 0, out, &type));  // never used to decode
  EXPECT_EQ(-1, cng->NotifyPacket(nullptr, 0, 0, 0, 0));
  ASSERT_EQ(0, db.SetActiveCngDecoder(98));
  EXPECT_EQ(nullptr, db.FindEntry(13)->decoder);
  db.Clear();
  EXPECT_TRUE(db.IsEmpty());
  EXPECT_EQ(-1, db.active_cng_decoder());
}

TEST(DecoderDatabaseTest, CheckPayloadTypesStopsAtTheFirstUnknown) {
  DecoderDatabase db;
  ASSERT_EQ(0, db.RegisterPayload(0, kDecoderPCMu));
  Packet a, b;
  a.header.payloadType = 0;
  b.header.payloadType = 3;
  PacketList list = {&a};
  EXPECT_EQ(0, db.CheckPayloadTypes(list));
  list.push_back(&b);
  EXPECT_EQ(-5, db.CheckPayloadTypes(list));
}

TEST(DecoderFactoryTest, SupportRatesAndClasses) {
  struct Row {
    int kind;
    bool supported;
    int rate;
    bool built;
    size_t channels;
  } rows[] = {
      {0, true, 8000, true, 1},   {2, true, 8000, true, 2},   {4, false, -1, false, 0},
      {7, false, -1, false, 0},   {8, true, 8000, true, 1},   {11, true, 48000, true, 1},
      {15, true, 48000, true, 2}, {16, true, 8000, true, 5},  {17, true, 16000, true, 1},
      {18, true, 16000, true, 2}, {19, true, -1, false, 0},   {20, true, -1, false, 0},
      {21, true, 32000, true, 1}, {24, false, -1, false, 0},  {28, true, 48000, true, 1},
      {29, true, -1, false, 0},   {30, true, 16000, true, 1}, {31, true, 48000, true, 2},
      {32, true, 32000, true, 1}, {33, true, 48000, true, 1}, {34, false, -1, false, 0},
      {36, true, 8000, true, 1},  {39, true, 32000, true, 1}, {40, false, -1, false, 0},
      {42, true, 32000, true, 1}, {43, true, 48000, true, 2}, {44, true, 32000, true, 1},
      {46, true, 48000, true, 2}, {47, false, -1, false, 0},
  };
  for (const Row& r : rows) {
    const auto kind = static_cast<DejitterDecoder>(r.kind);
    EXPECT_EQ(r.supported, CodecSupported(kind)) << r.kind;
    EXPECT_EQ(r.rate, CodecSampleRateHz(kind)) << r.kind;
    std::unique_ptr<AudioDecoder> d = CreateAudioDecoder(kind);
    EXPECT_EQ(r.built, d != nullptr) << r.kind;
    if (d) {
      EXPECT_EQ(r.channels, d->channels()) << r.kind;
    }
  }
  EXPECT_EQ(kDecoderPCMu, CreateAudioDecoder(kDecoderPCMu_2ch)->kind());
  EXPECT_EQ(kDecoderPCMa, CreateAudioDecoder(kDecoderPCMa_2ch)->kind());
  EXPECT_EQ(AudioDecoder::kSpeechFrame, AudioDecoder::ConvertSpeechType(0));
  EXPECT_EQ(AudioDecoder::kSpeechFrame, AudioDecoder::ConvertSpeechType(1));
  EXPECT_EQ(AudioDecoder::kComfortNoiseFrame, AudioDecoder::ConvertSpeechType(2));
}

}  // namespace
}  // namespace TavroRTC
