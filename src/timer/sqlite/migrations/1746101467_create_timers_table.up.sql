CREATE TABLE timers (
    id INTEGER PRIMARY KEY,
    uuid UUID NOT NULL,
    event_type INTEGER NOT NULL,
    created_at DATETIME NOT NULL,
    started_at DATETIME,
    duration VARCHAR(128) NOT NULL DEFAULT "",
    state INTEGER NOT NULL,
    comment VARCHAR(8192) NOT NULL DEFAULT "",
    ticket_id VARCHAR(128),
    ticket_title VARCHAR(4096)
);
