extends SceneTree
## The streaming map node measured in the engine, headless, on a generated map of 16 × 16 tiles:
##   godot --headless --path PROJECT -s res://stream_check.gd -- --client DIR --out DIR --cores N
## run once per core count (the caller pins the process with taskset). It loads the tiles around a start
## point, then moves the target along fixed paths: at running speed, at flying speed, and in jumps between
## far points for 500 tile loads and frees. It writes its figures to OUT/stream-N.json; the run with more
## cores than an earlier one also writes the checks, comparing both, to OUT/stream-results.json.

const MessageLog := preload("res://message_log.gd")
const MapStreamer := preload("res://addons/ironquay/streaming/map_streamer.gd")
const MAP := "Generated"
const TILE := 533.33333
const RUN_SPEED := 7.0     # yards a second, a runner
const FLY_SPEED := 60.0    # yards a second, a flier
const RUN_LEGS := 16
const RUN_LEG_SECONDS := 3.0
const FLY_SECONDS := 30.0
const CHURN_LOADS := 500
const FRAME_LIMIT_MS := 2.0
const RUN_P95_LIMIT_MS := 250.0
const MEMORY_SLACK := 0.10
const QUIET_TIMEOUT_MSEC := 30000

var message_log := MessageLog.new()
var streamer: MapStreamer
var target := Node3D.new()
var out_dir := ""
var cores := 0
var frame_usec: Array[int] = []
var waits := {"run": [], "fly": []}
var phase := ""
var loads := 0
var frees := 0
var build_msec := 0


func _initialize() -> void:
	var args := OS.get_cmdline_user_args()
	out_dir = args[args.find("--out") + 1]
	cores = int(args[args.find("--cores") + 1])
	# A game's frame rate: a headless loop left unbounded spins the main thread on the workers' core.
	Engine.max_fps = 60
	OS.add_logger(message_log)
	message_log.start()
	root.add_child(target)
	# The map lies in tiles 24 to 39; start inside it, away from its edges.
	target.position = Vector3(26.2 * TILE, 60.0, 26.2 * TILE)
	streamer = MapStreamer.new()
	streamer.client_dir = args[args.find("--client") + 1]
	streamer.map_name = MAP
	streamer.target = target
	streamer.tile_ready.connect(func(_tile: Vector2i, _node: Node3D, wait_ms: float):
		loads += 1
		if waits.has(phase):
			waits[phase].append(wait_ms))
	streamer.tile_freed.connect(func(_tile: Vector2i): frees += 1)
	root.add_child(streamer)
	measure.call_deferred()


func _process(_delta: float) -> bool:
	if phase == "run" or phase == "fly":
		frame_usec.append(streamer.last_frame_usec)
	return false


# Waits until the streamer has every wanted tile in the tree and the unwanted ones freed; the time until
# the pool had built them all is added to build_msec.
func quiet() -> bool:
	var since := Time.get_ticks_msec()
	var built := false
	# The streamer sees where the target went on its next frame.
	await process_frame
	await process_frame
	while streamer.tiles_queued > 0 or streamer.tiles_freeing > 0 or not built:
		if not built and streamer.tiles_building == 0:
			built = true
			build_msec += Time.get_ticks_msec() - since
		if Time.get_ticks_msec() - since > QUIET_TIMEOUT_MSEC:
			return false
		await process_frame
	return true


# Where a running leg toward +x, +z, -x or -z begins: a second's run before the next row of tiles comes
# within the radius, a few yards from the edge between two of its tiles.
func leg_start(tile: Vector2i, direction: Vector2i) -> Vector3:
	var corner := Vector2(tile) * TILE  # the low corner of the tile the target stands in
	var across := Vector2(absi(direction.y), absi(direction.x)) * 5.0  # beside the corner, across the way
	var edge: Vector2
	if direction.x + direction.y > 0:
		edge = corner + Vector2(direction) * TILE  # the far edge ahead
	else:
		edge = corner
	# The edge of the next row ahead lies radius + one second's run away.
	var ahead := Vector2(direction) * (streamer.radius + RUN_SPEED)
	var point := edge - ahead + across
	return Vector3(point.x, 60.0, point.y)


# Moves the target at speed along a direction for a time, a step each frame by the frame's real time.
func travel(speed: float, direction: Vector3, seconds: float) -> void:
	var start := Time.get_ticks_usec()
	var last := start
	while Time.get_ticks_usec() - start < int(seconds * 1e6):
		await process_frame
		var now := Time.get_ticks_usec()
		target.position += direction.normalized() * speed * (now - last) / 1e6
		last = now


func measure() -> void:
	var figures := {"cores": cores}
	var begun := Time.get_ticks_msec()
	var settled := await quiet()
	figures["first_load_ms"] = Time.get_ticks_msec() - begun
	figures["first_tiles"] = streamer.tiles_loaded
	figures["tasks_at_once"] = MapStreamer.usable_processors()

	# Running legs from points all over the map, each begun once the streamer is quiet a second's run before
	# the edge of the radius, beside a tile corner: two tiles enter the radius at once.
	for leg in RUN_LEGS:
		var direction: Vector2i = [Vector2i(1, 0), Vector2i(0, 1), Vector2i(-1, 0), Vector2i(0, -1)][leg % 4]
		var tile := Vector2i(27 + (leg * 5) % 10, 27 + (leg * 3) % 10)
		target.position = leg_start(tile, direction)
		settled = await quiet() and settled
		phase = "run"
		await travel(RUN_SPEED, Vector3(direction.x, 0, direction.y), RUN_LEG_SECONDS)
		phase = ""
		settled = await quiet() and settled
	phase = "fly"
	await travel(FLY_SPEED, Vector3(0.5, 0, 1), FLY_SECONDS)
	phase = ""
	settled = await quiet() and settled

	# Jumps between two far corners of the map: each replaces every tile. The first steady state is the
	# one at the first corner once its tiles and their assets are in; the last is the same place after
	# CHURN_LOADS more loads.
	var corners := [Vector3(26.2 * TILE, 60, 37.8 * TILE), Vector3(37.8 * TILE, 60, 26.2 * TILE)]
	target.position = corners[0]
	settled = await quiet() and settled
	for i in 3:
		await process_frame
	var first_memory := OS.get_static_memory_usage()
	var first_objects := Performance.get_monitor(Performance.OBJECT_COUNT)
	var churn_start := loads
	build_msec = 0
	var jumps := 0
	while loads - churn_start < CHURN_LOADS and settled:
		jumps += 1
		var before := loads
		target.position = corners[jumps % 2]
		# A jump that loads nothing would repeat for ever.
		settled = await quiet() and loads > before
	if jumps % 2 == 1:
		target.position = corners[0]
		settled = await quiet() and settled
	for i in 3:
		await process_frame
	figures["churn_loads"] = loads - churn_start
	figures["churn_build_ms"] = build_msec
	figures["frees"] = frees
	figures["memory_first"] = first_memory
	figures["memory_last"] = OS.get_static_memory_usage()
	figures["objects_first"] = first_objects
	figures["objects_last"] = Performance.get_monitor(Performance.OBJECT_COUNT)
	figures["assets_cached"] = streamer.assets_cached
	figures["settled"] = settled
	figures["frame_max_ms"] = (frame_usec.max() if not frame_usec.is_empty() else 0) / 1000.0
	figures["frame_p99_ms"] = percentile(frame_usec, 0.99) / 1000.0
	figures["frames"] = frame_usec.size()
	for name in waits:
		figures[name + "_tiles"] = waits[name].size()
		figures[name + "_median_ms"] = percentile(waits[name], 0.5)
		figures[name + "_p95_ms"] = percentile(waits[name], 0.95)
	streamer.close()
	var messages: Array = message_log.take().filter(func(m): return m[0] != "print")
	figures["messages"] = messages
	OS.remove_logger(message_log)
	write_json("stream-%d.json" % cores, figures)
	var earlier := out_dir + "/stream-1.json"
	if cores > 1 and FileAccess.file_exists(earlier):
		write_json("stream-results.json", checks(JSON.parse_string(FileAccess.get_file_as_string(earlier)), figures))
	quit()


static func percentile(values: Array, share: float) -> float:
	if values.is_empty():
		return 0.0
	var sorted := values.duplicate()
	sorted.sort()
	return float(sorted[mini(sorted.size() - 1, int(ceil(share * sorted.size())) - 1)])


func checks(one: Dictionary, two: Dictionary) -> Array:
	var results: Array = []
	var record := func(name: String, passed: bool, detail: String):
		results.append({"name": name, "status": "pass" if passed else "fail", "detail": detail})
	for f in [one, two]:
		var label := "%d core%s" % [f["cores"], "" if f["cores"] == 1 else "s"]
		record.call("streamer's main-thread work a frame (%s)" % label,
				f["frame_max_ms"] <= FRAME_LIMIT_MS and f["frame_p99_ms"] <= FRAME_LIMIT_MS and f["frames"] > 0,
				"max %.3f ms, p99 %.3f ms over %d frames of running and flying (limit %.1f ms)"
				% [f["frame_max_ms"], f["frame_p99_ms"], f["frames"], FRAME_LIMIT_MS])
		record.call("tile-ready latency (%s)" % label, f["run_tiles"] > 0 and f["fly_tiles"] > 0 and
				(f["cores"] < 2 or f["run_p95_ms"] <= RUN_P95_LIMIT_MS),
				"running %.0f yd/s: %d tiles, median %.0f ms, p95 %.0f ms%s; flying %.0f yd/s: %d tiles, median %.0f ms, p95 %.0f ms"
				% [RUN_SPEED, f["run_tiles"], f["run_median_ms"], f["run_p95_ms"],
				" (limit %.0f ms)" % RUN_P95_LIMIT_MS if f["cores"] >= 2 else "", FLY_SPEED, f["fly_tiles"],
				f["fly_median_ms"], f["fly_p95_ms"]])
		var grown: float = (f["memory_last"] - f["memory_first"]) / maxf(1.0, f["memory_first"])
		record.call("memory after %d tile loads and frees (%s)" % [CHURN_LOADS, label],
				f["settled"] and f["churn_loads"] >= CHURN_LOADS and absf(grown) <= MEMORY_SLACK,
				"%.1f MiB at the first steady state, %.1f MiB after %d loads (%+.1f %%); objects %d then %d; %d assets cached%s"
				% [f["memory_first"] / 1048576.0, f["memory_last"] / 1048576.0, f["churn_loads"], grown * 100.0,
				f["objects_first"], f["objects_last"], f["assets_cached"], "" if f["settled"] else "; the streamer did not settle"])
		record.call("no engine error or warning while streaming (%s)" % label, f["messages"].is_empty(),
				"engine messages: %s" % [f["messages"]])
	# The pool's own speed: from each jump until every tile is built (adding them to the tree is the main
	# thread's, at its budget a frame, the same on any number of cores).
	var speedup: float = (one["churn_build_ms"] / float(one["churn_loads"])) \
			/ maxf(0.001, two["churn_build_ms"] / float(two["churn_loads"]))
	record.call("the worker pool on two cores against one", speedup > 1.2,
			"%d tiles built in %d ms on one core (%d task at once), %d in %d ms on two (%d at once): %.2f× as fast; the first %d tiles in the tree in %d ms and %d ms"
			% [one["churn_loads"], one["churn_build_ms"], one["tasks_at_once"], two["churn_loads"],
			two["churn_build_ms"], two["tasks_at_once"], speedup, two["first_tiles"], one["first_load_ms"],
			two["first_load_ms"]])
	return results


func write_json(name: String, value: Variant) -> void:
	var out := FileAccess.open(out_dir + "/" + name, FileAccess.WRITE)
	out.store_string(JSON.stringify(value, " ", false))
	out.close()
