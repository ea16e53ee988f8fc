// A small software geometry stage: near-plane cuts of polygon fans and of
// single edges, interpolation of vertex attributes at the cut, the view
// transform and the projection onto a 640 x 480 screen. The framework's
// pseudo-random generator Rand lives here too.
//
// Every operation reads the process-wide state below. It starts at zero (the
// interpolator at one that does nothing) and nothing in the program fills it
// but Rand, which advances RandSeed. None of it is locked.
#pragma once

#include <cstdint>

static_assert(sizeof(float) == 4, "the geometry records hold 32-bit floats");

// One texture-coordinate set of a vertex: u and v, two values the
// interpolators leave alone, and q (1.0 after an interpolation).
struct TextureSet {
  float u;
  float v;
  float s;
  float r;
  float q;
};

constexpr int kTextureSets = 3;

// The working copy of a vertex. w is the reciprocal depth once projected.
struct ClipVertex {
  float x;
  float y;
  float z;
  float w;
  uint8_t colour[4];
  TextureSet texture[kTextureSets];
};

// The point a source vertex refers to; the fan clips take x and y from it.
struct PointRecord {
  float x;
  float y;
  float z;
};

// A source vertex: its point, the vertex fields copied into the working copy
// (the first VertexRecordSize bytes of `vertex`), and the texture pairs (u, v
// of sets 0 and 1) that the texture-pair fan clips move into place.
struct SourceVertex {
  const PointRecord* point;
  ClipVertex vertex;
  float texturePair[2][2];
};

// A polygon record is kPolygonHeaderSize header bytes, then one vertex number
// (an index into SourceVertices) a byte; the vertex count is passed beside it.
constexpr uint32_t kPolygonHeaderSize = 6;

constexpr int kClipOutputs = 2;
// A fan of n vertices makes n - 1 cuts; with two output records, three.
constexpr uint32_t kMaxFanVertices = kClipOutputs + 1;
constexpr int kSourceVertexSlots = 256;  // every value of a vertex-number byte

// Called after each cut with the cut parameter t, the start, end and output
// records of the cut (clip vertices for the fan clips and the interpolators
// below; the coordinate arrays themselves for the edge cuts).
using AttributeInterpolatorFunction = void (*)(float t, const void* start, const void* end, void* output);

extern float NearPlaneZ;
extern float ProjectionScaleX;
extern float ProjectionScaleY;
// Column order: elements 0 to 3 are the first column.
extern float ViewMatrix[16];
extern uint32_t VertexRecordSize;  // bytes copied per source vertex
extern SourceVertex* SourceVertices[kSourceVertexSlots];
extern ClipVertex* ClipOutputVertices[kClipOutputs];
extern AttributeInterpolatorFunction AttributeInterpolator;
extern uint32_t RandSeed;

// Fan clips of a polygon of `count` vertices against the plane z = NearPlaneZ:
// each vertex k from 1 on is cut on its edge towards vertex 0, and the cut
// goes, projected, to ClipOutputVertices[k - 1]. Only the first
// kMaxFanVertices vertices are taken (there are no further output records).
// When a source vertex, its point or an output record that the fan needs is
// not set, nothing is written.
void ClipFanNear(const uint8_t* polygon, uint32_t count);
void ClipFanNearTex1(const uint8_t* polygon, uint32_t count);
void ClipFanNearTex2(const uint8_t* polygon, uint32_t count);
void ClipFanNearView(const uint8_t* polygon, uint32_t count);

// Cut of an edge at the plane where component `axis` equals `plane`:
// ClipEdgeAxis3 on float[3] points (axis 0 to 2), ClipEdgeAxis2 on float[4]
// records of two coordinates and two further values (axis 0 or 1). Another
// axis leaves the output alone and calls nothing.
void ClipEdgeAxis3(int axis, float plane, const float* start, const float* end, float* output);
void ClipEdgeAxis2(int axis, float plane, const float* start, const float* end, float* output);

// Attribute interpolators on clip vertices: the four colour bytes, and u, v
// and q of three, two, one or no texture sets.
void LerpAttributesTex3(float t, const void* start, const void* end, void* output);
void LerpAttributesTex2(float t, const void* start, const void* end, void* output);
void LerpAttributesTex1(float t, const void* start, const void* end, void* output);
void LerpColour(float t, const void* start, const void* end, void* output);

// x', y', z' of ViewMatrix; the output may be the point itself.
void TransformPoint(const float* point, float* output);

// w = 1 / depth, then x and y onto the screen.
void ProjectVertex(ClipVertex* vertex, float depth);
void ProjectVertexTex1(ClipVertex* vertex, float u, float v, float depth);
void ProjectVertexTex2(ClipVertex* vertex, float depth, float u0, float v0, float u1, float v1);

// Sets the seven 32-bit fields of a record to zero.
void ClearRecord(uint32_t (&record)[7]);

// The next pseudo-random number, 0 to 32767.
int32_t Rand();
