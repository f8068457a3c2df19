class_name IronquayMapStreamer
extends Node3D
## Keeps the terrain tiles of one map loaded around a target node, straight from a client's archives.
##
## The map's WDT says which tiles exist. Every tile within [member radius] of the target (measured on the
## ground, to the tile's nearest edge) is read, parsed and built into nodes in [WorkerThreadPool] tasks: the
## ground, its liquids, its models (one [MultiMeshInstance3D] per model where it stands more than once) and
## its world objects with their doodads. The main thread only adds finished tiles to this node, as many as fit
## in [member frame_budget_ms] a frame. Tiles farther than [member radius] plus [member margin] are freed.
## Each model, world object and texture is built once and shared while any tile uses it.

## A tile's nodes were added under this node; [param wait_ms] is the time since it came within the radius.
signal tile_ready(tile: Vector2i, node: Node3D, wait_ms: float)
## A tile's nodes were freed (it went beyond the radius and the margin, or the streamer stopped).
signal tile_freed(tile: Vector2i)

const TILE_YARDS := 533.33333
const Assets := preload("res://addons/ironquay/streaming/stream_assets.gd")
const TileBuilder := preload("res://addons/ironquay/streaming/tile_builder.gd")

## The client's folder (the one holding Data/).
@export var client_dir := ""
@export var locale := "enUS"
## The map's folder name under World\Maps, e.g. "Azeroth".
@export var map_name := ""
## The node the tiles follow, usually the camera or the player.
@export var target: Node3D
## Tiles whose nearest edge lies within this many yards of the target are loaded.
@export var radius := 800.0
## A loaded tile is freed once it lies farther than radius + margin, so that walking along an edge does not
## load and free the same tile over and over.
@export var margin := 200.0
## Within this many yards the ground is drawn from its own texture layers; beyond, from the baked albedo.
@export var near_radius := 300.0
## The baked albedo's side in pixels, for the far ground.
@export var far_texture_size := 256
## The main thread's time a frame for adding and freeing tiles, in milliseconds.
@export var frame_budget_ms := 1.0
## Tasks in the pool at once; 0: one per processor the process may run on.
@export var max_tasks := 0

## Tiles whose nodes are in the tree.
var tiles_loaded: int:
	get: return _loaded.size()
## Tiles wanted but not yet in the tree (waiting, being built, or built and being added).
var tiles_queued: int:
	get: return _waiting.size() + _running.size() + _ready_tiles.size() + (1 if _attaching else 0)
## Tiles being built in the worker pool or waiting for it.
var tiles_building: int:
	get: return _waiting.size() + _running.size()
## Tiles out of reach whose nodes are still being freed, a few a frame.
var tiles_freeing: int:
	get: return _dying.size() + _letting_go.size()
## Unique models, world objects and textures alive in the shared cache.
var assets_cached: int:
	get: return _assets.count() if _assets else 0
## The main thread's time of the last frame's streaming work, in microseconds.
var last_frame_usec := 0

var _mpq := MPQManager.new()
var _assets: Assets
var _builder: TileBuilder
var _exists := {}       # Vector2i -> true, the tiles the WDT lists
var _loaded := {}       # Vector2i -> {"node", "ground", "near", "far", "assets", "is_near"}
var _waiting := {}      # Vector2i -> usec it came within the radius, not yet handed to the pool
var _running := {}      # Vector2i -> {"since": usec}, queued for the pool or being built
var _queue_lock := Mutex.new()
var _queue: Array[Vector2i] = []  # tiles handed to the pool, nearest first, taken by its tasks
var _letting_go: Array = []  # freed tiles' resources, their last references dropped a few a frame
var _building := 0      # tasks at work on the queue (under _queue_lock)
var _tasks: Array[int] = []  # the pool's tasks, each waited for once it ends
var _done_lock := Mutex.new()
var _done := {}         # Vector2i -> built tile, written by its task
var _ready_tiles := {}  # Vector2i -> built tile waiting for room in a frame's budget, in arrival order
var _attaching := {}    # the tile being added a piece a time: its result and "pieces" still out of the tree
var _dying: Array = []  # tiles being freed a piece a time: {"tile", "node", "assets"}
var _open := false
var _processors := usable_processors()


func _ready() -> void:
	if not client_dir.is_empty() and not map_name.is_empty():
		open()


## Opens the client and reads the map's tile list; false (with one error) when either fails. Called by
## [method _ready] when the client and the map are set; call it yourself after setting them later.
func open() -> bool:
	close()
	if _mpq.open_client(client_dir, locale) == 0:
		push_error("IronquayMapStreamer: cannot open the client at %s" % client_dir)
		return false
	var wdt_name := "World\\Maps\\%s\\%s.wdt" % [map_name, map_name]
	var wdt: Dictionary = WDTLoader.new().load_wdt_from_bytes(_mpq.read_file(wdt_name))
	if wdt.is_empty():
		push_error("IronquayMapStreamer: the client has no map %s (%s)" % [map_name, wdt_name])
		return false
	for entry in wdt.get("tiles", []):
		_exists[Vector2i(entry["x"], entry["y"])] = true
	_assets = Assets.new(_mpq)
	_builder = TileBuilder.new(_mpq, _assets, map_name, far_texture_size)
	_open = true
	return true


## Frees every tile and waits for the tasks still running; the streamer can be opened again.
func close() -> void:
	_queue_lock.lock()
	_queue.clear()
	_queue_lock.unlock()
	for task in _tasks:
		WorkerThreadPool.wait_for_task_completion(task)
	_tasks.clear()
	_running.clear()
	if _assets:
		_assets.render_lock.lock()
	_letting_go.clear()
	for result in _done.values() + _ready_tiles.values():
		_discard_now(result)
	_done.clear()
	_ready_tiles.clear()
	if _attaching:
		_discard_now(_attaching)
		_attaching = {}
	for key in _loaded.keys():
		_start_freeing(key)
	for dying in _dying:
		_discard_now(dying)
		if not dying.get("silent", false):
			tile_freed.emit(dying["tile"])
	_dying.clear()
	if _assets:
		_assets.render_lock.unlock()
	_waiting.clear()
	_exists.clear()
	_open = false


## Whether the map lists a tile at this position.
func has_tile(tile: Vector2i) -> bool:
	return _exists.has(tile)


## The processors this process may run on: on Linux its CPU affinity (a game pinned to some cores, or in a
## container's share), elsewhere every one of the machine's; more tasks than that only take turns.
static func usable_processors() -> int:
	var status := FileAccess.open("/proc/self/status", FileAccess.READ)
	while status != null and not status.eof_reached():
		var line := status.get_line()
		if not line.begins_with("Cpus_allowed_list:"):
			continue
		var count := 0
		for span in line.get_slice(":", 1).strip_edges().split(",", false):
			var ends := span.split("-")
			count += int(ends[-1]) - int(ends[0]) + 1
		if count > 0:
			return count
	return maxi(1, OS.get_processor_count())


## The tile under a point of the world.
static func tile_at(point: Vector3) -> Vector2i:
	return Vector2i(floori(point.x / TILE_YARDS), floori(point.z / TILE_YARDS))


## Ground distance from a point to a tile's nearest edge (0 inside it).
static func distance_to_tile(point: Vector3, tile: Vector2i) -> float:
	var low := Vector2(tile) * TILE_YARDS
	var nearest := Vector2(point.x, point.z).clamp(low, low + Vector2.ONE * TILE_YARDS)
	return nearest.distance_to(Vector2(point.x, point.z))


func _exit_tree() -> void:
	close()


func _process(_delta: float) -> void:
	if not _open or target == null:
		return
	var start := Time.get_ticks_usec()
	var budget := int(frame_budget_ms * 1000.0)
	var point := target.global_position
	_update_wanted(point)
	_collect_finished()
	# Nodes and resources are made and freed only while no task is making its own (see Assets.render_lock);
	# a frame that finds a task at it leaves the adding and freeing to the next.
	if _assets.render_lock.try_lock():
		for key in _loaded.keys():
			if distance_to_tile(point, key) > radius + margin:
				_start_freeing(key)
		# Freeing goes first, so that memory does not grow while new tiles come in.
		_free_pieces(start, budget)
		_attach_pieces(point, start, budget)
		for key in _loaded:
			var tile: Dictionary = _loaded[key]
			var near := distance_to_tile(point, key) <= near_radius and tile["near"] != null
			if near != tile["is_near"]:
				tile["is_near"] = near
				tile["ground"].material_override = tile["near"] if near else tile["far"]
		_assets.render_lock.unlock()
	_start_tasks(point)
	last_frame_usec = Time.get_ticks_usec() - start


# Marks the tiles that came within the radius and drops waiting ones that left it.
func _update_wanted(point: Vector3) -> void:
	var reach := ceili((radius + margin) / TILE_YARDS)
	var centre := tile_at(point)
	var now := Time.get_ticks_usec()
	for key in _waiting.keys():
		if distance_to_tile(point, key) > radius:
			_waiting.erase(key)
	var attaching: Vector2i = _attaching["tile"] if _attaching else Vector2i(-1, -1)
	for dy in range(-reach, reach + 1):
		for dx in range(-reach, reach + 1):
			var key := centre + Vector2i(dx, dy)
			if not _exists.has(key) or _loaded.has(key) or _waiting.has(key) or _running.has(key) \
					or _ready_tiles.has(key) or key == attaching:
				continue
			if distance_to_tile(point, key) <= radius:
				_waiting[key] = now


# Hands the nearest waiting tiles to the pool. A task builds tiles from the queue until it finds it empty,
# so that a tile after the first needs no new task: waking a worker from the main thread can cost that
# thread a scheduler's slice when the cores are busy.
func _start_tasks(point: Vector3) -> void:
	for task in _tasks.duplicate():
		if WorkerThreadPool.is_task_completed(task):
			WorkerThreadPool.wait_for_task_completion(task)
			_tasks.erase(task)
	var limit := max_tasks if max_tasks > 0 else _processors
	_queue_lock.lock()
	# A tile that left the reach before a task took it is not built.
	for key in _queue.duplicate():
		if distance_to_tile(point, key) > radius + margin:
			_queue.erase(key)
			_running.erase(key)
	# Twice as many queued as tasks, so that a task finding its next tile needs no new one.
	if not _waiting.is_empty() and _queue.size() < 2 * limit:
		var order: Array = _waiting.keys()
		order.sort_custom(func(a, b): return distance_to_tile(point, a) < distance_to_tile(point, b))
		for key in order.slice(0, 2 * limit - _queue.size()):
			_queue.append(key)
			_running[key] = {"since": _waiting[key]}
			_waiting.erase(key)
	while _building < mini(limit, _queue.size()):
		_building += 1
		_tasks.append(WorkerThreadPool.add_task(_build_queued, false, "ironquay tiles"))
	_queue_lock.unlock()


# Runs in the pool: builds queued tiles until there are none.
func _build_queued() -> void:
	# Woken by the main thread in the middle of its frame, a worker sharing its core would keep the core for
	# a scheduler's slice: it first gives the core back until the main thread is done with the frame's work.
	OS.delay_usec(2000)
	while true:
		_queue_lock.lock()
		if _queue.is_empty():
			_building -= 1
			_queue_lock.unlock()
			return
		var key: Vector2i = _queue.pop_front()
		_queue_lock.unlock()
		var result := _builder.build(key)
		if result.is_empty():  # the build stopped on a script error, already reported
			result = {"tile": key, "node": null, "ground": null, "near": null, "far": null, "assets": []}
		_done_lock.lock()
		_done[key] = result
		# Dropped before the main thread can take it, so that this thread never holds a tile's last reference.
		result = {}
		_done_lock.unlock()


# Takes back the built tiles.
func _collect_finished() -> void:
	_done_lock.lock()
	var built := _done
	_done = {}
	_done_lock.unlock()
	for key in built:
		var result: Dictionary = built[key]
		result["since"] = _running[key]["since"]
		_running.erase(key)
		_ready_tiles[key] = result


# Adds built tiles a piece (the ground, the liquids, a model's instances, a world object) at a time; a
# tile that went out of reach while it waited is freed instead.
func _attach_pieces(point: Vector3, start: int, budget: int) -> void:
	while Time.get_ticks_usec() - start < budget:
		if not _attaching:
			if _ready_tiles.is_empty():
				return
			var key: Vector2i = _ready_tiles.keys()[0]
			var result: Dictionary = _ready_tiles[key]
			_ready_tiles.erase(key)
			if result["node"] == null:
				_assets.release(result["assets"])
				continue
			if distance_to_tile(point, key) > radius + margin:
				_dying.append({"tile": key, "node": result["node"], "assets": result["assets"],
						"keep": [result["near"], result["far"]], "silent": true})
				continue
			var root: Node3D = result["node"]
			result["pieces"] = root.get_children()
			for piece in result["pieces"]:
				root.remove_child(piece)
			if result["ground"] != null:
				result["ground"].material_override = result["far"]
			add_child(root)
			_attaching = result
			continue
		var pieces: Array = _attaching["pieces"]
		if not pieces.is_empty():
			_attaching["node"].add_child(pieces.pop_front())
			continue
		var done := _attaching
		_attaching = {}
		var key: Vector2i = done["tile"]
		_loaded[key] = {"node": done["node"], "ground": done["ground"], "near": done["near"],
				"far": done["far"], "assets": done["assets"], "is_near": false}
		tile_ready.emit(key, done["node"], (Time.get_ticks_usec() - done["since"]) / 1000.0)


# Frees the tiles out of reach a piece at a time, then the meshes, materials and textures they held and the
# shared assets no tile holds any more, one a turn. Always here, under the rendering lock: the rendering
# server runs a free asked for on another thread later on the main thread, outside the lock, while a task may
# be making resources in the same table.
func _free_pieces(start: int, budget: int) -> void:
	while (not _dying.is_empty() or not _letting_go.is_empty()) and Time.get_ticks_usec() - start < budget:
		if not _letting_go.is_empty():
			_letting_go.pop_back()
			continue
		var dying: Dictionary = _dying[0]
		var node: Node3D = dying["node"]
		if node != null and node.get_child_count() > 0:
			var piece := node.get_child(node.get_child_count() - 1)
			_keep_resources(piece, dying["keep"])
			piece.free()
			continue
		if node != null:
			node.free()
			dying["node"] = null
			continue
		_dying.pop_front()
		_letting_go.append_array(dying["keep"])
		_assets.release(dying["assets"], _letting_go)
		if not dying.get("silent", false):
			tile_freed.emit(dying["tile"])


static func _keep_resources(node: Node, keep: Array) -> void:
	if node is MeshInstance3D:
		keep.append(node.mesh)
		keep.append(node.material_override)
	elif node is MultiMeshInstance3D:
		keep.append(node.multimesh)
	for child in node.get_children():
		_keep_resources(child, keep)


func _start_freeing(key: Vector2i) -> void:
	var tile: Dictionary = _loaded[key]
	_loaded.erase(key)
	# The tile may come back while its nodes go: the new one takes the name.
	tile["node"].name = "%s_freed" % tile["node"].name
	_dying.append({"tile": key, "node": tile["node"], "assets": tile["assets"], "keep": [tile["near"], tile["far"]]})


func _discard_now(result: Dictionary) -> void:
	if result.get("node") != null:
		result["node"].free()
	for piece in result.get("pieces", []):
		piece.free()
	_assets.release(result["assets"])
