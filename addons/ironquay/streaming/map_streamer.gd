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
@export var frame_budget_ms := 1.5
## Tasks in the pool at once; 0: one per worker thread.
@export var max_tasks := 0

## Tiles whose nodes are in the tree.
var tiles_loaded: int:
	get: return _loaded.size()
## Tiles wanted but not yet in the tree (waiting, being built, or built and waiting for the main thread).
var tiles_queued: int:
	get: return _waiting.size() + _running.size() + _ready_tiles.size()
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
var _running := {}      # Vector2i -> {"task": id, "since": usec, "cancelled": bool}
var _done_lock := Mutex.new()
var _done: Array = []   # built tiles, from the workers
var _ready_tiles: Array = []  # built and wanted, waiting for room in a frame's budget
var _open := false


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
	for key in _running:
		WorkerThreadPool.wait_for_task_completion(_running[key]["task"])
	_running.clear()
	_done_lock.lock()
	var built := _done
	_done = []
	_done_lock.unlock()
	for result in built + _ready_tiles:
		_discard(result)
	_ready_tiles.clear()
	for key in _loaded.keys():
		_free_tile(key)
	_waiting.clear()
	_exists.clear()
	_open = false


## Whether the map lists a tile at this position.
func has_tile(tile: Vector2i) -> bool:
	return _exists.has(tile)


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
	_start_tasks(point)
	# Tiles out of reach go first, so that memory does not grow while new ones come in.
	for key in _loaded.keys():
		if distance_to_tile(point, key) > radius + margin:
			_free_tile(key)
			if Time.get_ticks_usec() - start > budget:
				break
	_attach_finished(start, budget)
	for key in _loaded:
		var tile: Dictionary = _loaded[key]
		var near := distance_to_tile(point, key) <= near_radius and tile["near"] != null
		if near != tile["is_near"]:
			tile["is_near"] = near
			tile["ground"].material_override = tile["near"] if near else tile["far"]
	last_frame_usec = Time.get_ticks_usec() - start


# Marks the tiles that came within the radius and drops waiting ones that left it.
func _update_wanted(point: Vector3) -> void:
	var reach := ceili((radius + margin) / TILE_YARDS)
	var centre := tile_at(point)
	var now := Time.get_ticks_usec()
	for key in _waiting.keys():
		if distance_to_tile(point, key) > radius:
			_waiting.erase(key)
	for key in _running:
		_running[key]["cancelled"] = distance_to_tile(point, key) > radius + margin
	for dy in range(-reach, reach + 1):
		for dx in range(-reach, reach + 1):
			var key := centre + Vector2i(dx, dy)
			if not _exists.has(key) or _loaded.has(key) or _waiting.has(key) or _running.has(key):
				continue
			if distance_to_tile(point, key) <= radius:
				_waiting[key] = now


# Hands the nearest waiting tiles to the pool, up to the number of tasks allowed at once.
func _start_tasks(point: Vector3) -> void:
	var limit := max_tasks if max_tasks > 0 else maxi(1, OS.get_processor_count())
	if _running.size() >= limit or _waiting.is_empty():
		return
	var order: Array = _waiting.keys()
	order.sort_custom(func(a, b): return distance_to_tile(point, a) < distance_to_tile(point, b))
	for key in order:
		if _running.size() >= limit:
			break
		var task := WorkerThreadPool.add_task(_build.bind(key), false, "ironquay tile %d_%d" % [key.x, key.y])
		_running[key] = {"task": task, "since": _waiting[key], "cancelled": false}
		_waiting.erase(key)


# Runs in the pool.
func _build(key: Vector2i) -> void:
	var result := _builder.build(key)
	if result.is_empty():  # the build stopped on a script error, already reported
		result = {"tile": key, "node": null, "ground": null, "near": null, "far": null, "assets": []}
	_done_lock.lock()
	_done.append(result)
	_done_lock.unlock()


# Takes back the finished tasks; a tile no longer wanted is dropped before it reaches the tree.
func _collect_finished() -> void:
	_done_lock.lock()
	var built := _done
	_done = []
	_done_lock.unlock()
	for result in built:
		var key: Vector2i = result["tile"]
		var running: Dictionary = _running[key]
		WorkerThreadPool.wait_for_task_completion(running["task"])
		_running.erase(key)
		result["since"] = running["since"]
		if running["cancelled"]:
			_discard(result)
		else:
			_ready_tiles.append(result)


func _attach_finished(start: int, budget: int) -> void:
	while not _ready_tiles.is_empty() and Time.get_ticks_usec() - start < budget:
		var result: Dictionary = _ready_tiles.pop_front()
		var key: Vector2i = result["tile"]
		if result["node"] == null:
			_assets.release(result["assets"])
			continue
		add_child(result["node"])
		_loaded[key] = {"node": result["node"], "ground": result["ground"], "near": result["near"],
				"far": result["far"], "assets": result["assets"], "is_near": false}
		if result["ground"] != null:
			result["ground"].material_override = result["far"]
		tile_ready.emit(key, result["node"], (Time.get_ticks_usec() - result["since"]) / 1000.0)


func _discard(result: Dictionary) -> void:
	if result["node"] != null:
		result["node"].free()
	_assets.release(result["assets"])


func _free_tile(key: Vector2i) -> void:
	var tile: Dictionary = _loaded[key]
	_loaded.erase(key)
	remove_child(tile["node"])
	tile["node"].free()
	_assets.release(tile["assets"])
	tile_freed.emit(key)
