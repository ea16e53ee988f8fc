/*
 * Cuts polygon fans and single edges at a plane, interpolates vertex attributes at each cut, and
 * transforms and projects vertices, all through the process-wide state defined below. The fan
 * clips copy each source vertex into a local working array, cut the edge from vertex k to vertex 0
 * at z = NearPlaneZ into ClipOutputVertices[k - 1], pass the pair to AttributeInterpolator and
 * project the result around the screen centre. The edge cuts share CutParameter, Lerp and the same
 * interpolator, which the Lerp* functions can fill. Rand only steps RandSeed.
 */
#include "Exec/clip3d.h"

#include <cmath>

#include "Exec/memory.h"

namespace {

// The interpolator the state starts with, so a cut changes only coordinates until another is set.
void NoAttributes(float /*t*/, const void* /*start*/, const void* /*end*/, void* /*output*/) {}

constexpr float kScreenCentreX = 320.0f;
constexpr float kScreenCentreY = 240.0f;

float Lerp(float start, float end, float t) { return start + (end - start) * t; }

// The fraction of the way from start to end at which the value reaches plane: plane 1, start 0,
// end 4 gives 0.25.
float CutParameter(float plane, float start, float end) { return (plane - start) / (end - start); }

// start + trunc((end - start) * t), modulo 256. A delta outside the 32-bit
// range, or not a number (an edge parallel to the plane), adds nothing, as
// the 32-bit conversion's low byte would.
uint8_t LerpByte(uint8_t start, uint8_t end, float t) {
  // end - start is computed as int, so a falling edge gives a negative delta: start 250, end 10, t
  // 0.5 gives -120 and the result 130.
  const float delta = std::trunc(static_cast<float>(end - start) * t);
  if (!(std::fabs(delta) < 2147483648.0f)) return start;
  return static_cast<uint8_t>(start + static_cast<int32_t>(delta));
}

void LerpAttributes(float t, const void* start, const void* end, void* output, int textureSets) {
  const auto* a = static_cast<const ClipVertex*>(start);
  const auto* b = static_cast<const ClipVertex*>(end);
  auto* out = static_cast<ClipVertex*>(output);
  // All four colour bytes are blended; only the first textureSets texture sets follow, and their s
  // and r are left as they were.
  for (int i = 0; i < 4; ++i) out->colour[i] = LerpByte(a->colour[i], b->colour[i], t);
  for (int i = 0; i < textureSets; ++i) {
    out->texture[i].u = Lerp(a->texture[i].u, b->texture[i].u, t);
    out->texture[i].v = Lerp(a->texture[i].v, b->texture[i].v, t);
    out->texture[i].q = 1.0f;
  }
}

void TransformBy(const float* m, const float* point, float* output) {
  // The inputs are read before any output is written, so output may be point itself, as the view
  // path of ClipFan passes it.
  const float x = point[0];
  const float y = point[1];
  const float z = point[2];
  output[0] = m[0] * x + m[4] * y + m[8] * z + m[12];
  output[1] = m[1] * x + m[5] * y + m[9] * z + m[13];
  output[2] = m[2] * x + m[6] * y + m[10] * z + m[14];
}

float ReciprocalDepth(const float* m, const float* point) {
  // The fourth row gives the homogeneous depth, and its reciprocal becomes w.
  return 1.0f / (m[3] * point[0] + m[7] * point[1] + m[11] * point[2] + m[15]);
}

void Project(ClipVertex* vertex) {
  // Example: scale 256, w 0.5, x 1 gives 256 * 0.5 * 1 + 320 = 448.
  vertex->x = ProjectionScaleX * vertex->w * vertex->x + kScreenCentreX;
  vertex->y = ProjectionScaleY * vertex->w * vertex->y + kScreenCentreY;
}

// An interpolator set to nothing is taken as the one that does nothing.
void Interpolate(float t, const void* start, const void* end, void* output) {
  if (AttributeInterpolator != nullptr) AttributeInterpolator(t, start, end, output);
}

enum class FanKind { kPlain, kTex1, kTex2, kView };

void ClipFan(const uint8_t* polygon, uint32_t count, FanKind kind) {
  if (polygon == nullptr) return;
  // One vertex more than there are output records, since vertex 0 is shared by every cut.
  if (count > kMaxFanVertices) count = kMaxFanVertices;
  // Everything the fan needs must be there before anything is written.
  for (uint32_t i = 0; i < count; ++i) {
    // Vertex numbers follow the kPolygonHeaderSize header bytes, one byte each.
    const SourceVertex* source = SourceVertices[polygon[kPolygonHeaderSize + i]];
    if (source == nullptr || source->point == nullptr) return;
    // Vertex i from 1 on writes output record i - 1.
    if (i > 0 && ClipOutputVertices[i - 1] == nullptr) return;
  }

  // Zeroed, so the fields past the copied bytes read as zero.
  ClipVertex working[kMaxFanVertices] = {};
  // Never more than a ClipVertex, whatever VertexRecordSize says.
  const uint32_t copied = VertexRecordSize < sizeof(ClipVertex) ? VertexRecordSize : sizeof(ClipVertex);
  for (uint32_t i = 0; i < count; ++i) {
    const SourceVertex* source = SourceVertices[polygon[kPolygonHeaderSize + i]];
    CopyMem(&source->vertex, &working[i], copied);
    // x and y come from the point record over the copied ones; z and w stay as copied.
    working[i].x = source->point->x;
    working[i].y = source->point->y;
    // Tex1 moves texture set 0 out of texturePair, Tex2 sets 0 and 1; the other kinds take none.
    const int pairs = kind == FanKind::kTex1 ? 1 : kind == FanKind::kTex2 ? 2 : 0;
    for (int p = 0; p < pairs; ++p) {
      working[i].texture[p].u = source->texturePair[p][0];
      working[i].texture[p].v = source->texturePair[p][1];
    }
  }

  // With count 0 or 1 no cut is made. Each edge runs from vertex k as start to vertex 0 as end.
  for (uint32_t k = 1; k < count; ++k) {
    const ClipVertex& a = working[k];
    const ClipVertex& b = working[0];
    ClipVertex* out = ClipOutputVertices[k - 1];
    const float t = CutParameter(NearPlaneZ, a.z, b.z);
    out->x = Lerp(a.x, b.x, t);
    out->y = Lerp(a.y, b.y, t);
    out->z = NearPlaneZ;
    // The view path computes w from the matrix below instead.
    if (kind != FanKind::kView) out->w = Lerp(a.w, b.w, t);
    if (kind != FanKind::kPlain) Interpolate(t, &a, &b, out);
    if (kind == FanKind::kView) {
      // The transform runs with the sign of m5 inverted; a copy carries the
      // inversion, so the shared matrix is never seen changed.
      float m[16];
      for (int i = 0; i < 16; ++i) m[i] = ViewMatrix[i];
      m[5] = -m[5];
      float point[3] = {out->x, out->y, out->z};
      out->w = ReciprocalDepth(m, point);
      TransformBy(m, point, point);
      out->x = point[0];
      out->y = point[1];
      out->z = point[2];
    }
    // Projection scales by the w set above.
    Project(out);
  }
}

}  // namespace

float NearPlaneZ = 0.0f;
float ProjectionScaleX = 0.0f;
float ProjectionScaleY = 0.0f;
float ViewMatrix[16] = {};
uint32_t VertexRecordSize = 0;
SourceVertex* SourceVertices[kSourceVertexSlots] = {};
ClipVertex* ClipOutputVertices[kClipOutputs] = {};
// Starts at NoAttributes, not null; Interpolate also accepts null.
AttributeInterpolatorFunction AttributeInterpolator = NoAttributes;
uint32_t RandSeed = 0;

void ClipFanNear(const uint8_t* polygon, uint32_t count) { ClipFan(polygon, count, FanKind::kPlain); }
void ClipFanNearTex1(const uint8_t* polygon, uint32_t count) { ClipFan(polygon, count, FanKind::kTex1); }
void ClipFanNearTex2(const uint8_t* polygon, uint32_t count) { ClipFan(polygon, count, FanKind::kTex2); }
void ClipFanNearView(const uint8_t* polygon, uint32_t count) { ClipFan(polygon, count, FanKind::kView); }

void ClipEdgeAxis3(int axis, float plane, const float* start, const float* end, float* output) {
  if (axis < 0 || axis > 2) return;
  const float t = CutParameter(plane, start[axis], end[axis]);
  output[axis] = plane;
  // The other two components in cyclic order: axis 1 gives 2, then 0.
  for (int step = 1; step <= 2; ++step) {
    const int j = (axis + step) % 3;
    output[j] = Lerp(start[j], end[j], t);
  }
  // The interpolator gets the coordinate arrays themselves, not clip vertices.
  Interpolate(t, start, end, output);
}

void ClipEdgeAxis2(int axis, float plane, const float* start, const float* end, float* output) {
  if (axis < 0 || axis > 1) return;
  const float t = CutParameter(plane, start[axis], end[axis]);
  output[axis] = plane;
  output[1 - axis] = Lerp(start[1 - axis], end[1 - axis], t);
  // Elements 2 and 3 are blended whatever the axis.
  output[2] = Lerp(start[2], end[2], t);
  output[3] = Lerp(start[3], end[3], t);
  Interpolate(t, start, end, output);
}

void LerpAttributesTex3(float t, const void* start, const void* end, void* output) {
  LerpAttributes(t, start, end, output, 3);
}
void LerpAttributesTex2(float t, const void* start, const void* end, void* output) {
  LerpAttributes(t, start, end, output, 2);
}
void LerpAttributesTex1(float t, const void* start, const void* end, void* output) {
  LerpAttributes(t, start, end, output, 1);
}
void LerpColour(float t, const void* start, const void* end, void* output) { LerpAttributes(t, start, end, output, 0); }

void TransformPoint(const float* point, float* output) { TransformBy(ViewMatrix, point, output); }

void ProjectVertex(ClipVertex* vertex, float depth) {
  vertex->w = 1.0f / depth;
  Project(vertex);
}

void ProjectVertexTex1(ClipVertex* vertex, float u, float v, float depth) {
  vertex->texture[0].u = u;
  vertex->texture[0].v = v;
  ProjectVertex(vertex, depth);
}

// Sets texture set 1 first; ProjectVertexTex1 then sets set 0 and projects. depth comes before the
// coordinates here but after them in ProjectVertexTex1.
void ProjectVertexTex2(ClipVertex* vertex, float depth, float u0, float v0, float u1, float v1) {
  vertex->texture[1].u = u1;
  vertex->texture[1].v = v1;
  ProjectVertexTex1(vertex, u0, v0, depth);
}

void ClearRecord(uint32_t (&record)[7]) {
  for (uint32_t& field : record) field = 0;
}

int32_t Rand() {
  // A linear congruential step modulo 2^32 by unsigned wrap-around; the result is bits 16 to 30.
  // From seed 0 the seed becomes 2531011 and the result 38.
  RandSeed = RandSeed * 214013u + 2531011u;
  return static_cast<int32_t>((RandSeed >> 16) & 0x7FFF);
}
