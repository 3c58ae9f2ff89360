-- wrk script of the host's load benchmark: POSTs the JSON body in $BODY to the target.
wrk.method = "POST"
wrk.body = os.getenv("BODY")
wrk.headers["Content-Type"] = "application/json"
