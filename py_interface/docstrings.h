// Docstrings of the Python module _corvane. pybind11 puts the generated
// signature line in front of each.
#ifndef CORVANE_PY_INTERFACE_DOCSTRINGS_H
#define CORVANE_PY_INTERFACE_DOCSTRINGS_H

namespace docstrings {

// Each docstring is an inline constexpr pointer to a raw string literal, so every file that
// includes this header shares the one text. The text starts with the newline after R"( and ends
// with a line of twelve spaces before )", and the others follow the same layout. The
// walk_padding_value named here fills the unused tail of a walk's row in the arrays that the walk
// methods return.
inline constexpr const char* kCorvaneInit = R"(
            Initialize the Corvane instance.

            Args:
            is_directed (bool): Whether to create a directed graph.
            use_gpu (bool): Whether to use GPU or not.
            max_time_capacity (int, optional): Maximum time window for edges. Edges older than (latest_time - max_time_capacity) are removed. Use -1 for no limit. Defaults to -1.
            enable_weight_computation (bool, optional): Enable CTDNE weight computation. Required for ExponentialWeight picker. Defaults to False.
            timescale_bound (float, optional): Scale factor for temporal differences. Used to prevent numerical issues with large time differences. Defaults to -1.0.
            walk_padding_value (int, optional): Padding node value for prematurely broken walks. Default is -1.
            )";

// The ValueError range for node ids is the one that NodeIdRule enforces, with 2147483647 as
// kMaxNodeId. Bool arrays pass that check as they are. The MemoryError case comes from
// require_batch_memory, which skips GPU objects and empty batches. It counts one figure per node
// id from 0 to the largest id, so a single id of 2000000000 is measured as two billion ids even if
// the batch has only one edge.
inline constexpr const char* kAddMultipleEdges = R"(
            Add multiple directed edges to the temporal graph.

            This method handles both Python lists and NumPy arrays efficiently, without
            needless copying, and converts the input to the native element types by itself.

            Args:
                sources: List or NumPy array of source node IDs (or first node in undirected graphs).
                targets: List or NumPy array of target node IDs (or second node in undirected graph).
                timestamps: List or NumPy array of timestamps representing when interactions occurred.

            Raises:
                RuntimeError: If arrays are not 1-dimensional or have different lengths.
                ValueError: If a node ID is negative or does not fit a 32-bit integer, or a timestamp is
                    NaN, infinite, outside the int64 range or one of its two extremes (reserved for the
                    start entries of walks).
                MemoryError: If the node IDs would make the graph's arrays, which are indexed by node ID,
                    larger than the memory this process can have.

            Note:
                For large datasets, NumPy arrays will provide better performance than Python lists.
            )";

// The number of walks is num_walks_per_node times the node count. For example, 10 walks from each
// of 500 nodes gives 5000 rows. require_walk_memory measures that count times max_walk_len entries
// before any result memory is taken. Its message names both factors.
inline constexpr const char* kWalksForAllNodes = R"(
            Generate temporal random walks with timestamps starting from all nodes.

            Args:
                max_walk_len (int): Maximum length of each random walk.
                walk_bias (str): Type of bias for selecting next node.
                    Choices:
                        - "Uniform": Equal probability
                        - "Linear": Linear time decay
                        - "ExponentialIndex": Exponential decay with indices
                        - "ExponentialWeight": Exponential decay with weights
                num_walks_per_node (int): Number of walks per starting node.
                initial_edge_bias (str, optional): Bias type for first edge selection.
                    Uses walk_bias if not specified.
                walk_direction (str, optional): Direction of temporal random walks.
                    Either "Forward_In_Time" (default) or "Backward_In_Time"

            Returns:
                Tuple[np.ndarray, np.ndarray, np.ndarray]:
                    - 2D array of node ids (shape: [num_walks, max_walk_len])
                    - 2D array of timestamps (shape: [num_walks, max_walk_len])
                    - 1D array of actual walk lengths (shape: [num_walks])
            )";

// Here num_walks_total is the row count itself. require_walk_memory is called with its per-node
// and node figures left at 0, so its message says num_walks_total. For example, 1000 walks with
// max_walk_len 80 are measured as 80000 entries plus 1000 lengths.
inline constexpr const char* kWalks = R"(
            Generate temporal random walks with timestamps.

            Args:
                max_walk_len (int): Maximum length of each random walk.
                walk_bias (str): Type of bias for selecting next node.
                    Choices:
                        - "Uniform": Equal probability for all edges
                        - "Linear": Linear time decay
                        - "ExponentialIndex": Exponential decay with indices
                        - "ExponentialWeight": Exponential decay with weights
                num_walks_total (int): Total Number of walks to generate.
                initial_edge_bias (str, optional): Bias type for first edge selection.
                    Uses walk_bias if not specified.
                walk_direction (str, optional): Direction of temporal random walks.
                    Either "Forward_In_Time" (default) or "Backward_In_Time"

            Returns:
                Tuple[np.ndarray, np.ndarray, np.ndarray]:
                    - 2D array of node ids (shape: [num_walks, max_walk_len])
                    - 2D array of timestamps (shape: [num_walks, max_walk_len])
                    - 1D array of actual walk lengths (shape: [num_walks])
            )";

// A batch's memory check uses get_node_id_space for its per-id figure, not this count.
inline constexpr const char* kGetNodeCount = R"(
            Get total number of nodes in the graph.

            Returns:
                int: Number of active nodes.
            )";

inline constexpr const char* kGetEdgeCount = R"(
            Returns the total number of directed edges in the temporal graph.

            Returns:
                int: The total number of directed edges.
            )";

inline constexpr const char* kGetNodeIds = R"(
            Returns a NumPy array containing the IDs of all nodes in the temporal graph.

            Returns:
                np.ndarray: A NumPy array with all node IDs.
            )";

// A clear rebuilds the stores, so it waits behind running walk requests and blocks later ones
// until it finishes.
inline constexpr const char* kClear = R"(
            Clears and reinitiates the underlying graph.
            )";

inline constexpr const char* kGetMemoryUsed = R"(
            Returns the memory used by the application in bytes.

            Returns:
                int: The total number of bytes allocated.
            )";

inline constexpr const char* kAddEdgesFromNetworkx = R"(
            Add edges from a NetworkX graph.

            Args:
                nx_graph (networkx.Graph): NetworkX graph with timestamp edge attributes.
            )";

inline constexpr const char* kToNetworkx = R"(
            Export graph to NetworkX format.

            Returns:
                networkx.Graph: NetworkX graph with timestamp edge attributes.
            )";

// ---- Picker classes ----------------------------------------------------------

inline constexpr const char* kLinearPickerInit = R"(
            Initialize linear time decay random picker.

            Args:
                use_gpu (bool): Should use GPU or not.
            )";

// In the binding, use_gpu defaults to False, and a GPU picker is refused at construction when no
// device can serve it.
inline constexpr const char* kExponentialIndexPickerInit = R"(
            Initialize index based exponential time decay random picker.

            Args:
                use_gpu (bool): Should use GPU or not.
            )";

inline constexpr const char* kUniformPickerInit = R"(
            Initialize uniform random picker.

            Args:
                use_gpu (bool): Should use GPU or not.
            )";

inline constexpr const char* kWeightBasedPickerInit = R"(
            Initialize weight-based exponential time decay random picker.

            Args:
                use_gpu (bool): Should use GPU or not.
            )";

// The macro builds the same layout as the raw strings: a leading newline, twelve-space indents and
// a trailing line of twelve spaces. The three index pickers therefore read alike under help(). The
// #undef after the three uses keeps the macro out of every file that includes this header.
#define CORVANE_INDEX_PICK_DOC(first_line)                                                           \
    "\n            " first_line "\n"                                                                 \
    "\n"                                                                                             \
    "            Args:\n"                                                                            \
    "                start (int): Start index inclusive\n"                                           \
    "                end (int): End index exclusive\n"                                               \
    "                prioritize_end (bool, optional): Prioritize recent timestamps. Default: True\n" \
    "\n"                                                                                             \
    "            Returns:\n"                                                                         \
    "                int: Selected index\n"                                                          \
    "            "

// Adjacent literals join at compile time into one constant, which is why the result can initialise
// a constexpr pointer. For example, start=3 and end=7 select one of 3, 4, 5 or 6. prioritize_end
// defaults to True in the binding as well.
inline constexpr const char* kLinearPick =
    CORVANE_INDEX_PICK_DOC("Pick random index with linear time decay probability.");
inline constexpr const char* kExponentialIndexPick =
    CORVANE_INDEX_PICK_DOC("Pick random index with index based exponential time decay probability.");
inline constexpr const char* kUniformPick = CORVANE_INDEX_PICK_DOC("Pick random index with uniform probability.");

#undef CORVANE_INDEX_PICK_DOC

// The binding converts cumulative_weights into a std::vector<double> through pybind11/stl.h while
// the GIL is still held. A list or any float sequence is therefore copied before the pick runs
// without the GIL. group_start and group_end are converted to C int.
inline constexpr const char* kWeightBasedPick = R"(
            Pick random index with exponential weight-based probability using cumulative weights.

            Args:
                cumulative_weights (List[float]): List of cumulative weights
                group_start (int): Start index inclusive
                group_end (int): End index exclusive

            Returns:
                int: Selected index
            )";

}  // namespace docstrings

#endif  // CORVANE_PY_INTERFACE_DOCSTRINGS_H
