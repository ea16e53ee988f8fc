/*
 * Tests the near-plane fan clipper, the edge cuts, the attribute interpolators, projection,
 * ClearRecord and Rand. All of them work on process-wide globals: NearPlaneZ, the projection
 * scales, ViewMatrix, VertexRecordSize, the SourceVertices and ClipOutputVertices tables,
 * AttributeInterpolator and RandSeed. The Clip3d fixture clears those globals after each test and
 * puts back the interpolator it saved. Fan builds a polygon whose header is followed by vertex
 * numbers that index SourceVertices, points two output slots at records filled with 0xEE, and uses
 * Untouched to tell whether a record was written. RecordCall replaces the interpolator when a test
 * only needs to see the t and the pointers passed.
 */
#include "Exec/clip3d.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

struct InterpolatorCall {
  float t;
  const void* start;
  const void* end;
  void* output;
};
// Filled by RecordCall and emptied in SetUp, so each test sees only its own calls.
std::vector<InterpolatorCall> calls;

void RecordCall(float t, const void* start, const void* end, void* output) {
  calls.push_back({t, start, end, output});
}

// Saves and restores the process-wide state around every test.
class Clip3d : public ::testing::Test {
 protected:
  // Saved at construction, before any test body replaces the interpolator.
  Clip3d() : savedInterpolator_(AttributeInterpolator) {}
  void SetUp() override { calls.clear(); }
  void TearDown() override {
    NearPlaneZ = ProjectionScaleX = ProjectionScaleY = 0.0f;
    std::memset(ViewMatrix, 0, sizeof ViewMatrix);
    VertexRecordSize = 0;
    for (auto& slot : SourceVertices) slot = nullptr;
    for (auto& slot : ClipOutputVertices) slot = nullptr;
    AttributeInterpolator = savedInterpolator_;
    RandSeed = 0;
  }

 private:
  AttributeInterpolatorFunction savedInterpolator_;
};

// A fan of four vertices around the near plane z = 1:
//   vertex 0 behind it (z -1), vertex 1 in front (z 3): cut at t 0.5;
//   vertex 2 on it (z 1): cut at t 0, its own values;
//   vertex 3 in front, beyond what the two output records can take.
class Fan : public Clip3d {
 protected:
  void SetUp() override {
    Clip3d::SetUp();
    // With the plane at z 1, the edge from vertex 1 (z 3) to vertex 0 (z -1) is cut at t = (1 - 3)
    // / (-1 - 3) = 0.5.
    NearPlaneZ = 1.0f;
    ProjectionScaleX = 0.5f;
    ProjectionScaleY = 2.0f;
    // The record size matches the output records; the table test also tries a larger one.
    VertexRecordSize = sizeof(ClipVertex);
    Make(0, {30, -20, 0}, -1, 4, {30, 10, 255, 100}, {1.5f, 3}, {4, 8});
    Make(1, {10, 20, 0}, 3, 2, {10, 250, 0, 100}, {0.5f, 1}, {2, 4});
    Make(2, {-8, 4, 0}, 1, 0.25f, {7, 7, 7, 7}, {9, 9}, {9, 9});
    Make(3, {1, 1, 0}, 5, 1, {0, 0, 0, 0}, {0, 0}, {0, 0});
    const uint8_t numbers[] = {40, 41, 42, 43};  // vertex numbers of the slots below
    // The polygon reaches its sources only through these table slots, selected by the vertex
    // numbers.
    for (int i = 0; i < 4; ++i) SourceVertices[numbers[i]] = &sources_[i];
    // The vertex numbers are stored right after the polygon header.
    std::memcpy(polygon_ + kPolygonHeaderSize, numbers, sizeof numbers);
    // The 0xEE fill lets Untouched detect any byte that the clipper writes.
    for (auto& out : outputs_) std::memset(&out, 0xEE, sizeof out);
    ClipOutputVertices[0] = &outputs_[0];
    ClipOutputVertices[1] = &outputs_[1];
  }

  void Make(int i, PointRecord point, float z, float w, std::array<uint8_t, 4> colour, std::array<float, 2> pair0,
            std::array<float, 2> pair1) {
    points_[i] = point;
    SourceVertex& s = sources_[i];
    std::memset(&s, 0, sizeof s);
    s.point = &points_[i];
    s.vertex.x = s.vertex.y = 99;  // replaced by the point's
    s.vertex.z = z;
    s.vertex.w = w;
    std::memcpy(s.vertex.colour, colour.data(), 4);
    s.texturePair[0][0] = pair0[0];
    s.texturePair[0][1] = pair0[1];
    s.texturePair[1][0] = pair1[0];
    s.texturePair[1][1] = pair1[1];
  }

  bool Untouched(int i) const {
    ClipVertex fill;
    std::memset(&fill, 0xEE, sizeof fill);
    return std::memcmp(&outputs_[i], &fill, sizeof fill) == 0;
  }

  PointRecord points_[4];
  SourceVertex sources_[4];
  uint8_t polygon_[kPolygonHeaderSize + 4] = {};
  ClipVertex outputs_[3];  // the third stays unused
};

TEST_F(Fan, CutsEachEdgeTowardsVertexZeroAtTheNearPlaneAndProjects) {
  AttributeInterpolator = RecordCall;
  // With count 3, the edges from vertices 1 and 2 towards vertex 0 give the two outputs.
  ClipFanNear(polygon_, 3);
  // Cut of 1 -> 0 at t 0.5: (20, 0), w 3, projected (0.5*3*20+320, 2*3*0+240).
  EXPECT_FLOAT_EQ(outputs_[0].x, 350.0f);
  EXPECT_FLOAT_EQ(outputs_[0].y, 240.0f);
  EXPECT_FLOAT_EQ(outputs_[0].z, 1.0f);
  EXPECT_FLOAT_EQ(outputs_[0].w, 3.0f);
  // Vertex 2 lies on the plane: t 0 keeps its own values.
  EXPECT_FLOAT_EQ(outputs_[1].x, 0.5f * 0.25f * -8 + 320);
  EXPECT_FLOAT_EQ(outputs_[1].y, 2.0f * 0.25f * 4 + 240);
  EXPECT_FLOAT_EQ(outputs_[1].z, 1.0f);
  EXPECT_FLOAT_EQ(outputs_[1].w, 0.25f);
  EXPECT_TRUE(calls.empty()) << "the plain fan clip interpolates no attributes";
}

TEST_F(Fan, TextureVariantsMoveTheirPairsAndInterpolate) {
  struct Case {
    void (*clip)(const uint8_t*, uint32_t);
    AttributeInterpolatorFunction lerp;
    int pairs;
  };
  for (const Case& c : {Case{ClipFanNearTex1, LerpAttributesTex1, 1}, Case{ClipFanNearTex2, LerpAttributesTex2, 2}}) {
    SCOPED_TRACE(c.pairs);
    // Calling SetUp again refills the outputs and tables between the two variants.
    SetUp();
    AttributeInterpolator = c.lerp;
    // Count 2 gives a single edge, so only outputs_[0] is written.
    c.clip(polygon_, 2);
    const ClipVertex& out = outputs_[0];
    EXPECT_FLOAT_EQ(out.x, 350.0f);
    EXPECT_FLOAT_EQ(out.w, 3.0f);
    // 10 + trunc(20*0.5), 250 + trunc(-240*0.5), 0 + trunc(127.5), 100.
    EXPECT_EQ(std::vector<int>(out.colour, out.colour + 4), (std::vector<int>{20, 130, 127, 100}));
    // From pair 0: u = (1.5 + 0.5) / 2 = 1 and v = (3 + 1) / 2 = 2, with q set to 1.
    EXPECT_FLOAT_EQ(out.texture[0].u, 1.0f);
    EXPECT_FLOAT_EQ(out.texture[0].v, 2.0f);
    EXPECT_FLOAT_EQ(out.texture[0].q, 1.0f);
    if (c.pairs == 2) {
      // From pair 1: u = (4 + 2) / 2 = 3 and v = (8 + 4) / 2 = 6.
      EXPECT_FLOAT_EQ(out.texture[1].u, 3.0f);
      EXPECT_FLOAT_EQ(out.texture[1].v, 6.0f);
    }
    EXPECT_TRUE(Untouched(1));
  }
}

TEST_F(Fan, ViewVariantTransformsWithMirroredYAndTakesTheReciprocalDepth) {
  const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0.5f, 5, 0, 0, 0};  // x + 5; w = 1 / (z / 2)
  std::memcpy(ViewMatrix, m, sizeof m);
  AttributeInterpolator = RecordCall;
  ClipFanNearView(polygon_, 3);
  // (20, 0, 1) -> (25, -0, 1), w 2; (-8, 4, 1) -> (-3, -4, 1), w 2.
  EXPECT_FLOAT_EQ(outputs_[0].x, 0.5f * 2 * 25 + 320);
  // The cut point has y 0, so the mirrored -0 still projects to 240.
  EXPECT_FLOAT_EQ(outputs_[0].y, 240.0f);
  EXPECT_FLOAT_EQ(outputs_[0].w, 2.0f);
  EXPECT_FLOAT_EQ(outputs_[1].x, 0.5f * 2 * -3 + 320);
  EXPECT_FLOAT_EQ(outputs_[1].y, 2.0f * 2 * -4 + 240);
  EXPECT_FLOAT_EQ(outputs_[1].z, 1.0f);
  EXPECT_FLOAT_EQ(ViewMatrix[5], 1.0f) << "the matrix is left as it was";
  ASSERT_EQ(calls.size(), 2u);
  // The interpolator gets t 0.5 for the cut edge and t 0 for the vertex on the plane, each time
  // writing into that vertex's own output record.
  EXPECT_FLOAT_EQ(calls[0].t, 0.5f);
  EXPECT_FLOAT_EQ(calls[1].t, 0.0f);
  EXPECT_EQ(calls[1].output, &outputs_[1]);
}

TEST_F(Fan, TakesOnlyWhatTheTablesHoldAndWritesNothingWhenTheyAreNotSet) {
  struct Case {
    const char* name;
    uint32_t count;
    int clearSource;  // slot of sources_ whose table entry is removed, or -1
    int clearOutput;  // output record removed, or -1
    uint32_t recordSize;
    bool written;
  };
  const Case cases[] = {
      {"four vertices: two cuts, the fourth is left out", 4, -1, -1, sizeof(ClipVertex), true},
      {"a record size beyond the vertex copies the vertex only", 3, -1, -1, 4096, true},
      {"a missing source vertex", 3, 2, -1, sizeof(ClipVertex), false},
      {"a missing second output", 3, -1, 1, sizeof(ClipVertex), false},
      {"a missing output beyond the fan is not needed", 2, -1, 1, sizeof(ClipVertex), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    VertexRecordSize = c.recordSize;
    // The table entry is found through the vertex number stored in the polygon, the same way the
    // clipper finds it.
    if (c.clearSource >= 0) SourceVertices[polygon_[kPolygonHeaderSize + c.clearSource]] = nullptr;
    if (c.clearOutput >= 0) ClipOutputVertices[c.clearOutput] = nullptr;
    ClipFanNearTex2(polygon_, c.count);
    // Nothing is written unless every source and every output the fan needs is present.
    EXPECT_EQ(!Untouched(0), c.written);
    if (c.written) {
      EXPECT_FLOAT_EQ(outputs_[0].x, 350.0f);
    }
    // No table slot points at the third record, so it stays untouched in every case.
    EXPECT_TRUE(Untouched(2));
  }
  SetUp();
  // A source whose point is null also stops the clip before anything is written.
  sources_[1].point = nullptr;
  ClipFanNear(polygon_, 2);
  EXPECT_TRUE(Untouched(0)) << "a source vertex without its point";
}

// t = (plane - start[axis]) / (end[axis] - start[axis]); the first case gives (1 - 0) / (2 - 0) =
// 0.5. Each other component becomes start + t * (end - start), and the axis itself is set to the
// plane. The two-component form also blends the two floats that follow the coordinates.
TEST_F(Clip3d, EdgeCutsSetThePlaneAndInterpolateTheRest) {
  struct Case {
    int components;
    int axis;
    float plane;
    std::vector<float> start, end, expected;
    float t;
  };
  const Case cases[] = {
      {3, 0, 1, {0, 2, 4}, {2, 6, 0}, {1, 4, 2}, 0.5f},
      {3, 1, 3, {0, 1, 2}, {4, 5, 6}, {2, 3, 4}, 0.5f},
      {3, 2, 1, {7, 8, 1}, {5, 5, 5}, {7, 8, 1}, 0.0f},  // start on the plane
      {2, 1, 0, {1, -1, 10, 20}, {3, 1, 30, 40}, {2, 0, 20, 30}, 0.5f},
      {2, 0, 2, {2, 5, 6, 7}, {4, 0, 0, 0}, {2, 5, 6, 7}, 0.0f},  // start on the plane
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.components << "-component axis " << c.axis);
    calls.clear();
    AttributeInterpolator = RecordCall;
    std::vector<float> out(c.expected.size(), -99);
    (c.components == 3 ? ClipEdgeAxis3 : ClipEdgeAxis2)(c.axis, c.plane, c.start.data(), c.end.data(), out.data());
    EXPECT_EQ(out, c.expected);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FLOAT_EQ(calls[0].t, c.t);
    EXPECT_EQ(calls[0].start, c.start.data());
    EXPECT_EQ(calls[0].output, out.data());
  }
}

TEST_F(Clip3d, EdgeCutOnAnotherAxisDoesNothing) {
  AttributeInterpolator = RecordCall;
  const float start[4] = {0, 0, 0, 0}, end[4] = {1, 1, 1, 1};
  // Axes outside 0 to 2 for three components, or 0 to 1 for two, leave every output at -99 and
  // call no interpolator.
  for (int axis : {-1, 3}) {
    float out[4] = {-99, -99, -99, -99};
    ClipEdgeAxis3(axis, 0.5f, start, end, out);
    EXPECT_EQ(out[0] + out[1] + out[2], -297);
  }
  for (int axis : {-1, 2}) {
    float out[4] = {-99, -99, -99, -99};
    ClipEdgeAxis2(axis, 0.5f, start, end, out);
    EXPECT_EQ(out[0] + out[1] + out[2] + out[3], -396);
  }
  EXPECT_TRUE(calls.empty());
}

// Every interpolator blends the colour bytes. The Tex variants also blend u and v of their first
// one to three sets and set q to 1. None of them touches s or r, and sets beyond the count keep
// their old values.
TEST_F(Clip3d, InterpolatorsTouchColourAndTheirTextureSetsOnly) {
  ClipVertex a{}, b{};
  const uint8_t ca[4] = {0, 200, 255, 5}, cb[4] = {255, 0, 0, 5};
  std::memcpy(a.colour, ca, 4);
  std::memcpy(b.colour, cb, 4);
  for (int i = 0; i < kTextureSets; ++i) {
    a.texture[i] = {0, 10, 0, 0, 0};
    b.texture[i] = {4, 20, 0, 0, 0};
  }
  struct Case {
    AttributeInterpolatorFunction lerp;
    int sets;
  };
  for (const Case& c : {Case{LerpColour, 0}, Case{LerpAttributesTex1, 1}, Case{LerpAttributesTex2, 2},
                        Case{LerpAttributesTex3, 3}}) {
    SCOPED_TRACE(c.sets);
    ClipVertex out;
    std::memset(&out, 0, sizeof out);
    for (auto& set : out.texture) set = {-1, -1, -7, -8, -1};
    c.lerp(0.75f, &a, &b, &out);
    // 0 + trunc(191.25), 200 + trunc(-150), 255 + trunc(-191.25), 5.
    EXPECT_EQ(std::vector<int>(out.colour, out.colour + 4), (std::vector<int>{191, 50, 64, 5}));
    for (int i = 0; i < kTextureSets; ++i) {
      const TextureSet& set = out.texture[i];
      if (i < c.sets) {
        // u = 0 + 0.75 * 4 = 3 and v = 10 + 0.75 * 10 = 17.5.
        EXPECT_FLOAT_EQ(set.u, 3.0f);
        EXPECT_FLOAT_EQ(set.v, 17.5f);
        EXPECT_FLOAT_EQ(set.q, 1.0f);
      } else {
        EXPECT_FLOAT_EQ(set.u, -1.0f);
        EXPECT_FLOAT_EQ(set.q, -1.0f);
      }
      EXPECT_FLOAT_EQ(set.s, -7.0f);
      EXPECT_FLOAT_EQ(set.r, -8.0f);
    }
  }
}

// A colour byte becomes start + trunc(t * (end - start)) modulo 256; for example 250 + trunc(-120)
// = 130. When the product is infinite, NaN or beyond 32 bits, as 100 * 3e7 is, the start byte is
// kept.
TEST_F(Clip3d, ColourBytesWrapAndSurviveACutParallelToThePlane) {
  struct Case {
    uint8_t start, end;
    float t;
    int expected;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {250, 10, 0.5f, 130}, {10, 250, 0.5f, 130}, {100, 200, 2.0f, 44},  // 100 + 200, modulo 256
      {100, 200, -1.5f, 206},                                            // 100 - 150, modulo 256
      {100, 200, inf, 100}, {100, 100, inf, 100},                        // not a number
      {100, 200, std::nanf(""), 100}, {100, 200, 3e7f, 100},             // beyond 32 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.start) << " " << int(c.end) << " " << c.t);
    ClipVertex a{}, b{}, out{};
    a.colour[0] = c.start;
    b.colour[0] = c.end;
    LerpColour(c.t, &a, &b, &out);
    EXPECT_EQ(out.colour[0], c.expected);
  }
}

TEST_F(Clip3d, TransformPointUsesColumnOrder) {
  // Column-major, with the translation in elements 12 to 14: x' = 1*1 + 4*1 + 7*2 + 10. The fourth
  // row of 100s is not used.
  const float m[16] = {1, 2, 3, 100, 4, 5, 6, 100, 7, 8, 9, 100, 10, 11, 12, 100};
  std::memcpy(ViewMatrix, m, sizeof m);
  float p[3] = {1, 1, 2};
  TransformPoint(p, p);  // in place
  EXPECT_FLOAT_EQ(p[0], 1 + 4 + 14 + 10);
  EXPECT_FLOAT_EQ(p[1], 2 + 5 + 16 + 11);
  EXPECT_FLOAT_EQ(p[2], 3 + 6 + 18 + 12);
}

// ProjectVertex sets w to 1 / depth, x to scaleX * x * w + 320 and y to scaleY * y * w + 240. The
// second case gives 2 * -10 * 2 + 320 = 280 and -1 * 4 * 2 + 240 = 232.
TEST_F(Clip3d, ProjectionOfKnownPoints) {
  struct Case {
    float scaleX, scaleY, x, y, depth;
    float expectedX, expectedY, expectedW;
  };
  const Case cases[] = {
      {1, 1, 10, 20, 2, 325, 250, 0.5f},
      {2, -1, -10, 4, 0.5f, 280, 232, 2},
      {1, 1, 0, 0, 1, 320, 240, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    ProjectionScaleX = c.scaleX;
    ProjectionScaleY = c.scaleY;
    ClipVertex v{};
    v.x = c.x;
    v.y = c.y;
    ProjectVertex(&v, c.depth);
    EXPECT_FLOAT_EQ(v.x, c.expectedX);
    EXPECT_FLOAT_EQ(v.y, c.expectedY);
    EXPECT_FLOAT_EQ(v.w, c.expectedW);
  }
  ProjectionScaleX = ProjectionScaleY = 1;
  ClipVertex one{};
  one.x = 10;
  one.y = 20;
  // Depth comes last here: with depth 2, x = 10 * 0.5 + 320 = 325, and the single u, v pair is
  // stored as given.
  ProjectVertexTex1(&one, 0.25f, 0.75f, 2);
  EXPECT_FLOAT_EQ(one.x, 325);
  EXPECT_FLOAT_EQ(one.texture[0].u, 0.25f);
  EXPECT_FLOAT_EQ(one.texture[0].v, 0.75f);
  ClipVertex two{};
  // Here the depth comes first, so w = 1 / 4, followed by two u, v pairs.
  ProjectVertexTex2(&two, 4, 1, 2, 3, 5);
  EXPECT_FLOAT_EQ(two.w, 0.25f);
  EXPECT_EQ((std::vector<float>{two.texture[0].u, two.texture[0].v, two.texture[1].u, two.texture[1].v}),
            (std::vector<float>{1, 2, 3, 5}));
}

TEST_F(Clip3d, ClearRecordZeroesSevenFields) {
  uint32_t record[8];
  std::memset(record, 0xFF, sizeof record);
  // Only seven 32-bit words are cleared; the eighth keeps its 0xFF fill.
  ClearRecord(reinterpret_cast<uint32_t(&)[7]>(record));
  EXPECT_EQ(std::vector<uint32_t>(record, record + 8), (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0xFFFFFFFFu}));
}

// RandSeed advances on each call, and the value returned is the new seed shifted right by 16:
// 2531011 >> 16 = 38 and 2745024 >> 16 = 41.
TEST_F(Clip3d, RandFollowsItsSeedFromKnownStarts) {
  struct Case {
    uint32_t seed;
    std::vector<int32_t> values;
    uint32_t seedAfterFirst;
  };
  const Case cases[] = {
      {0, {38, 7719, 21238, 2437}, 2531011u},
      {1, {41, 18467, 6334, 26500}, 2745024u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    // TearDown puts RandSeed back to 0, so other tests do not depend on this one.
    RandSeed = c.seed;
    std::vector<int32_t> got;
    for (size_t i = 0; i < c.values.size(); ++i) {
      got.push_back(Rand());
      if (i == 0) {
        EXPECT_EQ(RandSeed, c.seedAfterFirst);
      }
    }
    EXPECT_EQ(got, c.values);
  }
}

}  // namespace
