#pragma once
// Plain reference kernels, one per operator of the face models: simple loops,
// written for clarity; tests check the fast kernels against them. Each runs one
// checked operator on the graph's tensors.
#include "facemesh/runtime/graph.h"

namespace quorin::facemesh::rt::ref {

void conv2d(const Op& op, Graph& g);
void depthwise_conv2d(const Op& op, Graph& g);
void add(const Op& op, Graph& g);
void mul(const Op& op, Graph& g);
void prelu(const Op& op, Graph& g);
void relu(const Op& op, Graph& g);
void max_pool2d(const Op& op, Graph& g);
void pad(const Op& op, Graph& g);
void concatenation(const Op& op, Graph& g);
void strided_slice(const Op& op, Graph& g);
void landmarks_to_transform_matrix(const Op& op, Graph& g);
void transform_tensor_bilinear(const Op& op, Graph& g);
void transform_landmarks(const Op& op, Graph& g);

}  // namespace quorin::facemesh::rt::ref
